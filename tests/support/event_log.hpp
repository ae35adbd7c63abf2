#pragma once

// What a part under test sent out (events to a page, notifications), recorded
// from whatever thread sent it and read back by name.

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ov::test {

struct RecordedEvent {
    std::string name;
    nlohmann::ordered_json payload;
};

class EventLog {
public:
    void add(std::string_view name, nlohmann::ordered_json payload = nullptr)
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), std::move(payload)});
    }
    std::vector<RecordedEvent> all() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<RecordedEvent> named(std::string_view name) const
    {
        std::lock_guard lock(mutex_);
        std::vector<RecordedEvent> found;
        for (const auto& e : events_)
            if (e.name == name)
                found.push_back(e);
        return found;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

} // namespace ov::test
