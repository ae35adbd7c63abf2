#include "app/window/main_page_events.hpp"

#include <utility>

namespace ov::app::window {

MainPageEvents::MainPageEvents(Send send) : send_(std::move(send)) {}

void MainPageEvents::emit(std::string_view name, nlohmann::ordered_json payload)
{
    {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::Ready) {
            held_.push_back({std::string(name), std::move(payload)});
            return;
        }
    }
    send_(name, payload);
}

bool MainPageEvents::emit_if_ready(std::string_view name, const nlohmann::ordered_json& payload)
{
    {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::Ready)
            return false;
    }
    send_(name, payload);
    return true;
}

void MainPageEvents::page_ready(std::string_view last_name, nlohmann::ordered_json last_payload)
{
    std::vector<Held> batch;
    std::uint64_t load = 0;
    {
        std::lock_guard lock(mutex_);
        held_.push_back({std::string(last_name), std::move(last_payload)});
        if (phase_ == Phase::Flushing)
            return; // the flush under way takes it
        if (phase_ == Phase::Holding)
            phase_ = Phase::Flushing;
        batch = std::exchange(held_, {});
        load = load_;
    }
    // Sending happens outside the lock, so events emitted meanwhile are still held and
    // go out after this batch; only an empty queue switches holding off.
    const auto reloaded = [&] {
        std::lock_guard lock(mutex_);
        return load_ != load;
    };
    while (!batch.empty()) {
        for (const auto& event : batch) {
            if (reloaded())
                return; // the page loaded again: its own queue waits for its own ready
            send_(event.name, event.payload);
        }
        std::lock_guard lock(mutex_);
        if (load_ != load)
            return;
        batch = std::exchange(held_, {});
        if (batch.empty() && phase_ == Phase::Flushing)
            phase_ = Phase::Ready;
    }
}

void MainPageEvents::page_started_loading()
{
    std::lock_guard lock(mutex_);
    if (loaded_before_)
        held_.clear();
    loaded_before_ = true;
    ++load_;
    phase_ = Phase::Holding;
}

bool MainPageEvents::ready() const
{
    std::lock_guard lock(mutex_);
    return phase_ == Phase::Ready;
}

} // namespace ov::app::window
