#pragma once

// The one logging facade. Every record carries a level, a module-path target
// ("ov_core::config::manager", "orvane_lib::recording::inserter") and a
// message; the diagnostics log decides what is kept and where it goes.

#include <spdlog/logger.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ov::log {

enum class Level { Error, Warn, Info, Debug };

std::string_view to_string(Level level);   // "ERROR", "WARN", "INFO", "DEBUG"

// The logger of one target. Cheap enough to call once and keep, for example in a
// function-local static; then `log->warn("Could not read {} [E-CFG-01]", path)`.
std::shared_ptr<spdlog::logger> get(std::string_view target);

struct Record {
    Level level;
    std::string target;
    std::string message;

    bool operator==(const Record&) const = default;
};

// Keeps, while it is alive, every record that the diagnostics log keeps.
// Tests use it to check what was logged without a log file.
class Capture {
public:
    Capture();
    ~Capture();

    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // Whether a record of this level holds `text` in its message.
    bool contains(Level level, std::string_view text) const;

    void add(Record record);   // called by the diagnostics log

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

// Thread names ("ov-correction"). The kernel keeps only 15 bytes, so the whole
// name is also kept for this thread's log lines and panic reports.
void set_thread_name(std::string_view name);
// The current thread's name: the one given above, else the kernel's, "main" on
// the main thread without a name, "unnamed" elsewhere.
std::string thread_name();

} // namespace ov::log
