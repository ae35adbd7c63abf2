#pragma once

// The main page's events: held in order from the moment the page starts
// loading until it reports ready, then sent in that order, with every later
// event after them. Any thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app::window {

class MainPageEvents {
public:
    // Sends one event to the main page; calls reach the page in call order.
    using Send = std::function<void(std::string_view name, const nlohmann::ordered_json& payload)>;

    explicit MainPageEvents(Send send);

    // Sends the event now, or keeps it for the moment the page is ready.
    void emit(std::string_view name, nlohmann::ordered_json payload);
    // Sends the event only when the page is ready; false when it was dropped.
    bool emit_if_ready(std::string_view name, const nlohmann::ordered_json& payload);
    // The page is ready: what it was kept goes out in order, then `last`, before
    // anything emitted meanwhile on another thread.
    void page_ready(std::string_view last_name, nlohmann::ordered_json last_payload);
    // The page started loading. The first load keeps what was emitted before any
    // page existed; a reload starts an empty queue, the old page's events are gone.
    void page_started_loading();
    bool ready() const;

private:
    struct Held {
        std::string name;
        nlohmann::ordered_json payload;
    };
    enum class Phase { Holding, Flushing, Ready };

    Send send_;
    mutable std::mutex mutex_;
    Phase phase_ = Phase::Holding;
    std::vector<Held> held_;
    std::uint64_t load_ = 0; // a new load while flushing ends that flush
    bool loaded_before_ = false;
};

} // namespace ov::app::window
