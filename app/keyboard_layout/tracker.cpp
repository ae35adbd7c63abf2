/*
 * Refreshes are coroutines that take turns on refresh_lock_, numbered from requests_ so that
 * several waiting ones can share one platform read. The result goes to the settings and the
 * application's stored language; the page hears of it only if that stored value changed. Spawned
 * tasks and the watchers' callback hold the tracker weakly, while a running refresh keeps it alive
 * through its own reference.
 */
#include "app/keyboard_layout/tracker.hpp"

#include "core/config/language_table.hpp"
#include "core/log/log.hpp"

namespace ov::app::keyboard_layout {
namespace {

auto layout_log()
{
    return ov::log::get("orvane_lib::keyboard_layout");
}

asio::awaitable<void> refresh_weakly(std::weak_ptr<KeyboardLanguageTracker> weak)
{
    if (auto tracker = weak.lock())
        co_await tracker->keyboard_layout_task();
}

} // namespace

std::shared_ptr<KeyboardLanguageTracker> KeyboardLanguageTracker::create(TrackerParts parts)
{
    return std::shared_ptr<KeyboardLanguageTracker>(new KeyboardLanguageTracker(std::move(parts)));
}

asio::awaitable<std::optional<std::string>> KeyboardLanguageTracker::keyboard_layout_task()
{
    auto self = shared_from_this();
    // Example: ticket 1 is reading when 2 and 3 queue up. The next holder of the lock finds
    // covered_ at 1, loads covers as 3 and reads again; the last one finds covered_ at 3 and takes
    // last_ without a read.
    const std::uint64_t ticket = requests_.fetch_add(1) + 1;
    auto guard = co_await refresh_lock_.lock();
    if (covered_ >= ticket) {
        std::lock_guard lock(last_mutex_);
        co_return last_;
    }
    const std::uint64_t covers = requests_.load(); // every request so far precedes this read

    std::optional<std::string> language;
    try {
        language = co_await parts_.runtime->spawn_blocking(parts_.language_from_layout);
    } catch (const std::exception&) {
        language.reset(); // the worker failed or was cancelled
    }
    // An unsupported language ends like a failed read: stored as empty and sent to the page as
    // null.
    if (language && !ov::core::is_supported_language(*language))
        language.reset();

    parts_.settings->set_keyboard_language(language);
    {
        std::lock_guard lock(last_mutex_);
        last_ = language;
    }
    if (parts_.store_language(language)) {
        layout_log()->info("Keyboard language changed to {}", language.value_or("unknown"));
        parts_.emit_changed(language ? nlohmann::ordered_json(*language) : nlohmann::ordered_json(nullptr));
        if (parts_.settings->get_language_setting() == "keyboard")
            parts_.refresh_tray_menu();
    }
    // Set while refresh_lock_ is still held. Tickets drawn since covers was loaded stay above it
    // and get a read of their own.
    covered_ = covers;
    co_return language;
}

void KeyboardLanguageTracker::spawn_keyboard_language_refresh()
{
    parts_.runtime->spawn(refresh_weakly(weak_from_this()));
}

std::optional<std::string> KeyboardLanguageTracker::wait_keyboard_language()
{
    try {
        return parts_.runtime->block_on(keyboard_layout_task());
    } catch (const ov::core::async::JobCancelled&) {
        return std::nullopt; // the runtime is stopping
    }
}

void KeyboardLanguageTracker::refresh_keyboard_language()
{
    wait_keyboard_language();
}

void KeyboardLanguageTracker::start_keyboard_layout_watch(const StartWatchers& start)
{
    // The callback runs on the watchers' own thread and only starts a task
    // there, so the last reference to the tracker is never dropped on it.
    auto watchers =
        start([weak = weak_from_this(), runtime = parts_.runtime] { runtime->spawn(refresh_weakly(weak)); });
    // Taken after start has returned, so the mutex is not held while the watchers start.
    std::lock_guard lock(watchers_mutex_);
    watchers_ = std::move(watchers);
}

} // namespace ov::app::keyboard_layout
