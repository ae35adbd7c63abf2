#pragma once

// The diagnostics log as the program sets it up: the file it writes to, and the
// line an uncaught exception or a fatal signal leaves there. What is kept and how
// a line looks is in log_format.hpp; the file itself in log_file.hpp.

#include "core/log/log_file.hpp"

#include <optional>

namespace ov::log {

// Hands the log its file (the set-up step does this once the log folder is known);
// nullopt takes it away again. Until then, records are only echoed.
void install_log_file(std::optional<LogFile> file);

// Logs "Unexpected error on thread <name> [<Code::Start07>]" for the current thread.
void log_unexpected_error();
// Makes every uncaught exception and every fatal signal (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT), on any thread, log that line before the default handling.
void install_panic_hook();

} // namespace ov::log
