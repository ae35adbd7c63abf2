#pragma once

// Reads what a sanitizer reported for another process. The sanitizer test
// presets set log_path in ASAN_OPTIONS or TSAN_OPTIONS, so each instrumented
// process writes its report to <log_path>.<pid> instead of its stderr, which a
// test often does not keep (a program started by WebKitWebDriver, say).

#include <string>
#include <sys/types.h>

namespace ov::test {

// The report written for `pid`, "" when there is none or no log_path is set.
std::string sanitizer_report(pid_t pid);

} // namespace ov::test
