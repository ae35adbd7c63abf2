#pragma once

// A log record as the facade makes it and the diagnostics log keeps it, and the
// listener a kept record can be handed to.

#include <string>
#include <string_view>

namespace ov::log {

enum class Level { Error, Warn, Info, Debug };

// "ERROR", "WARN", "INFO", "DEBUG"
constexpr std::string_view to_string(Level level)
{
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    }
    return "DEBUG";
}

struct Record {
    Level level;
    std::string target;
    std::string message;

    bool operator==(const Record&) const = default;
};

// Receives every record the diagnostics log keeps, on the thread that logged it.
class RecordListener {
public:
    virtual void add(Record record) = 0;

protected:
    ~RecordListener() = default;
};

} // namespace ov::log
