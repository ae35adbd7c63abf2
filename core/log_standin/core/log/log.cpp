/*
 * Hands out one spdlog logger per target, all writing to a single sink that turns each message
 * into a Record and gives a copy to each living Capture. A Capture joins the list when constructed
 * and leaves it when destroyed, under the same lock the sink holds while delivering, so none can
 * go away in the middle of a delivery. The list's lock is taken before a Capture's own, and that
 * order must stay. Without a Capture, messages are dropped.
 */
#include "core/log/log.hpp"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace ov::log {

namespace {

// A function-local static exists from its first use, whatever order other files' globals are
// initialized in.
std::mutex& captures_mutex()
{
    static std::mutex m;
    return m;
}

std::vector<Capture*>& captures()
{
    static std::vector<Capture*> list;
    return list;
}

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        // Trace has no level of its own here and stays at Debug.
        Level level = Level::Debug;
        switch (msg.level) {
        case spdlog::level::err:
        case spdlog::level::critical: level = Level::Error; break;
        case spdlog::level::warn: level = Level::Warn; break;
        case spdlog::level::info: level = Level::Info; break;
        default: break;
        }
        // The message only views its text during this call, so both strings are copied.
        Record record{level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                      std::string(msg.payload.begin(), msg.payload.end())};
        std::lock_guard lock(captures_mutex());
        for (auto* c : captures())
            c->add(record);
    }
    void flush_() override {}
};

} // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target)
{
    // Held over both lookup and insertion, so two threads asking for a new target get the same
    // logger.
    static std::mutex m;
    static std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    static auto sink = std::make_shared<CaptureSink>();
    std::lock_guard lock(m);
    if (auto it = loggers.find(target); it != loggers.end())
        return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), sink);
    // spdlog loggers start at info, which would drop debug records before the sink.
    logger->set_level(spdlog::level::debug);
    loggers.emplace(std::string(target), logger);
    return logger;
}

struct Capture::State {
    mutable std::mutex mutex;
    std::vector<Record> records;
};

Capture::Capture() : state_(std::make_unique<State>())
{
    std::lock_guard lock(captures_mutex());
    captures().push_back(this);
}

Capture::~Capture()
{
    std::lock_guard lock(captures_mutex());
    std::erase(captures(), this);
}

void Capture::add(Record record)
{
    std::lock_guard lock(state_->mutex);
    state_->records.push_back(std::move(record));
}

std::vector<Record> Capture::records() const
{
    std::lock_guard lock(state_->mutex);
    return state_->records;
}

bool Capture::contains(Level level, std::string_view text) const
{
    std::lock_guard lock(state_->mutex);
    // An empty text matches any record of that level.
    return std::ranges::any_of(state_->records, [&](const Record& r) {
        return r.level == level && r.message.find(text) != std::string::npos;
    });
}

void set_thread_name(std::string_view) {}
std::string thread_name() { return "unnamed"; }

} // namespace ov::log
