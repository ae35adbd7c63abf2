/*
 * Offers spdlog loggers by target and a Capture that collects what they log while it is alive.
 */
#pragma once
// Stand-in for the logging facade until it lands; same interface.

#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ov::log {

// The same target gives the same logger again.
std::shared_ptr<spdlog::logger> get(std::string_view target);

enum class Level { Error, Warn, Info, Debug };

struct Record {
    Level level;
    std::string target;
    std::string message;
};

// Not copyable, because its own address is registered for delivery until the destructor removes
// it.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    bool contains(Level level, std::string_view text) const;

    void add(Record record);

private:
    struct State;
    std::unique_ptr<State> state_;
};

void set_thread_name(std::string_view name);
std::string thread_name();

} // namespace ov::log
