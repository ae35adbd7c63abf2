#pragma once

// The diagnostics support bundle: the log files and a short summary of the
// application and the system in one ZIP in the `support` folder beside the
// logs, for the user to send to support.

#include "app/commands/recording_files.hpp"
#include "app/commands/share.hpp"
#include "core/env/environment.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace ov::app::command_table {
class CommandTable;
}

namespace ov::app::commands {

inline constexpr std::string_view kSupportSummaryName = "support-summary.json";
inline constexpr std::string_view kNoLogsYet = "No diagnostics logs are available yet.";

struct SupportSummary {
    std::string generated_at{};   // UTC to the millisecond
    std::string app_version{};
    std::string arch{};           // the build target's processor family ("x64", "arm64" …)
    std::string os_release{};     // "" when the kernel cannot be asked
    std::optional<std::string> locale{};
    std::optional<std::string> timezone{};
    std::optional<std::string> session_type{};
    std::vector<std::string> included_files{};   // the ZIP's entries in order, the summary last
};

// The summary as written into the bundle: keys in their fixed order, two-space
// indent, no final line break.
std::string summary_json(const SupportSummary& summary);

struct SupportBundle {
    std::filesystem::path archive_path{};
    std::string archive_name{};
    SupportSummary summary{};
};

// A failure of the bundle's file work: the kind for the log, the full text for the page.
struct BundleError {
    std::string kind{};
    std::string text{};
};

struct SupportBundleContext {
    std::filesystem::path log_folder{};   // the folder holding diagnostics.log
    std::string session_type{};           // as recorded at start-up; "" when there was none
    std::string app_version{};
    ov::env::EnvLookup env = ov::env::process_environment();
    std::filesystem::path system_root = "/";   // where /etc is looked up (tests move it)
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    std::function<std::string()> kernel_release{};   // empty: uname
    RevealFile reveal = reveal_with_file_manager;
};

// The user's preferred locale from LANGUAGE, LC_ALL, LC_MESSAGES or LANG, as "en-US".
std::optional<std::string> preferred_locale(const ov::env::EnvLookup& env);
// The system's time-zone name from /etc/localtime, /etc/timezone or /etc/config/system.
std::optional<std::string> system_timezone(const std::filesystem::path& root);

// All the file work; blocks.
std::expected<SupportBundle, BundleError> build_support_bundle(const SupportBundleContext& context);

CommandResult create_diagnostics_support_bundle(const SupportBundleContext& context, const Json& args);

void register_commands(command_table::CommandTable& table, const SupportBundleContext& context);

} // namespace ov::app::commands
