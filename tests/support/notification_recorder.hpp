#pragma once

// A stand-in of the desktop's notification service on a private bus: it keeps
// the title and body of every notification sent to it, in order, and serves
// plain bodies (no markup).

#include "support/fake_bus_service.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

struct Notification {
    std::string title;
    std::string body;
    bool operator==(const Notification&) const = default;
};

class NotificationRecorder {
public:
    explicit NotificationRecorder(const std::string& bus_address);

    std::vector<Notification> received() const;
    std::vector<std::string> bodies() const;
    // Waits (at most `limit`) until `count` notifications have arrived.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    std::expected<GVariant*, BusError> answer(const BusCall& call);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Notification> received_;
    std::optional<FakeBusService> service_;
};

} // namespace ov::test
