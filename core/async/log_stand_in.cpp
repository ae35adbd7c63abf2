#include "core/async/log_stand_in.hpp"

#include <pthread.h>

#include <spdlog/sinks/stdout_sinks.h>

namespace ov::log {

namespace {
thread_local std::string current_name;
}

std::shared_ptr<spdlog::logger> get(std::string_view target)
{
    std::string name(target);
    if (auto existing = spdlog::get(name))
        return existing;
    try {
        return spdlog::stdout_logger_mt(name);
    } catch (const spdlog::spdlog_ex&) {
        return spdlog::get(name);
    }
}

void set_thread_name(std::string_view name)
{
    current_name = std::string(name);
    pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

std::string thread_name()
{
    return current_name.empty() ? "unnamed" : current_name;
}

} // namespace ov::log
