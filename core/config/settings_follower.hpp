#pragma once
// A part of the application that follows one topic of the settings.

#include "core/async/runtime.hpp"
#include "core/config/manager.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <utility>

namespace ov::core {

namespace detail {

template <class Owner, class Act>
asio::awaitable<void> follow_topic(async::Runtime* runtime, SettingsWatch::Receiver receiver, SettingsTopic topic,
                                   std::uint64_t acted, std::weak_ptr<Owner> owner, Act act)
{
    for (;;) {
        auto waiting = receiver.changed();
        if (!co_await std::move(waiting))
            co_return; // the manager is gone
        if (owner.expired())
            co_return;
        const SettingsChange change = receiver.get_and_mark_seen();
        if (change.count(topic) == acted)
            continue;
        acted = change.count(topic);
        auto strong = owner.lock();
        if (!strong)
            co_return;
        // The job owns what it uses: a job already running finishes even when the runtime stops this task.
        auto job = [act, strong = std::move(strong), change] { act(*strong, change); };
        try {
            co_await runtime->spawn_blocking(std::move(job));
        } catch (const async::JobCancelled&) {
            co_return; // the runtime is stopping
        }
    }
}

} // namespace detail

// Runs `act(Owner&, const SettingsChange&)` on the blocking pool after each
// announcement of `topic` from now on, one run at a time; announcements made
// while it runs lead to one more run. The task holds the owner only while it
// acts and ends once the owner is gone, so a follower keeps nothing alive.
template <class Owner, class Act>
void follow_settings(async::Runtime& runtime, const ConfigManager& settings, SettingsTopic topic,
                     std::weak_ptr<Owner> owner, Act act)
{
    auto receiver = settings.subscribe();
    // Counted here, not when the task first runs: an announcement in between is acted on.
    const std::uint64_t acted = receiver.get_and_mark_seen().count(topic);
    runtime.spawn(detail::follow_topic(&runtime, std::move(receiver), topic, acted, std::move(owner), std::move(act)));
}

} // namespace ov::core
