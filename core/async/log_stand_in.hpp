#pragma once

// Stand-in for the logging facade until it is available to this library.

#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>

namespace ov::log {

std::shared_ptr<spdlog::logger> get(std::string_view target);
void set_thread_name(std::string_view name);
std::string thread_name();

} // namespace ov::log
