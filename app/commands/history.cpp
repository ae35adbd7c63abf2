#include "app/commands/history.hpp"
#include "app/command_table/command_table.hpp"
#include "core/base/error.hpp"

#include "core/base/fd.hpp"
#include "core/command/arguments.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/bounded_read.hpp"
#include "core/log/log.hpp"
#include "core/text/utf8.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

namespace ov::app::commands {

namespace {

// Thousands of entries with their texts stay far below this.
constexpr std::size_t kMaxHistoryBytes = 64 * 1024 * 1024;

std::unexpected<std::string> io_failure(std::error_code error) { return std::unexpected(error.message()); }

std::error_code last_error() { return {errno, std::generic_category()}; }

// Names taken by earlier damaged files of the same second get a counter.
constexpr int kMaxSetAsideTries = 100;

std::string set_aside_name(std::chrono::system_clock::time_point when, int attempt)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    const std::string name = fmt::format("{}.bad-{:%Y%m%dT%H%M%SZ}", kHistoryFileName, utc);
    return attempt == 0 ? name : fmt::format("{}-{}", name, attempt + 1);
}

// The file's bytes; nothing when there is no file.
std::expected<std::optional<std::string>, std::error_code> read_whole(const std::filesystem::path& file)
{
    auto bytes = ov::core::read_file_bounded(file, kMaxHistoryBytes);
    if (!bytes && bytes.error() == std::errc::no_such_file_or_directory)
        return std::nullopt;
    if (!bytes)
        return std::unexpected(bytes.error());
    return std::move(*bytes);
}

} // namespace

CommandResult read_history(const HistoryContext& context, const Json&)
{
    auto text = read_whole(context.file);
    if (!text)
        return io_failure(text.error());
    if (!*text)
        return Json(nullptr);
    // A JSON string must be UTF-8; a damaged byte is read the way a browser reads it, as U+FFFD.
    if (!ov::text::is_valid_utf8(**text)) {
        static const auto log = ov::log::get("orvane_lib::commands::history");
        log->warn("Transcription history holds damaged text; damaged bytes read as U+FFFD [{}]", ov::Code::His01);
        return Json(ov::text::to_valid_utf8(**text));
    }
    return Json(std::move(**text));
}

CommandResult write_history(const HistoryContext& context, const Json& args)
{
    auto json = ov::command::Arguments("write_history", args).text("json");
    if (!json)
        return std::unexpected(json.error());
    // The history holds what the user dictated: readable by the user alone.
    if (auto written = ov::core::write_atomic(context.file, *json, ov::core::FileAccess::Private); !written)
        return io_failure(written.error());
    return Json(nullptr);
}

CommandResult clear_history(const HistoryContext& context, const Json&)
{
    if (::unlink(context.file.c_str()) != 0 && errno != ENOENT)
        return io_failure(last_error());
    return Json(nullptr);
}

} // namespace ov::app::commands

namespace ov::app::commands {

CommandResult set_aside_history(const HistoryContext& context, const Json&)
{
    static const auto log = ov::log::get("orvane_lib::commands::history");
    // Renaming moves the entry itself, a link as a link, and never replaces
    // what already has the new name: nothing is written through a link.
    const ov::Fd folder(::open(context.file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return errno == ENOENT ? CommandResult(Json(nullptr)) : io_failure(last_error());
    const auto when = context.now();
    const std::string from = context.file.filename().string();
    for (int attempt = 0; attempt < kMaxSetAsideTries; ++attempt) {
        const std::string to = set_aside_name(when, attempt);
        if (::renameat2(folder.get(), from.c_str(), folder.get(), to.c_str(), RENAME_NOREPLACE) == 0) {
            log->warn("Transcription history could not be read; kept aside as {} [{}]", to, ov::Code::His02);
            return Json(to);
        }
        if (errno == EEXIST)
            continue;
        const auto error = last_error();
        if (error == std::errc::no_such_file_or_directory)
            return Json(nullptr);
        log->warn("Could not keep the damaged transcription history aside ({}) [{}]", error.message(), ov::Code::His03);
        return io_failure(error);
    }
    log->warn("Could not keep the damaged transcription history aside (no free name) [{}]", ov::Code::His03);
    return std::unexpected(std::string("No free name to keep the damaged history aside"));
}

void register_commands(command_table::CommandTable& table, const HistoryContext& context)
{
    table.add_blocking_each(context, {
                                         {"read_history", read_history},
                                         {"write_history", write_history},
                                         {"clear_history", clear_history},
                                         {"set_aside_history", set_aside_history},
                                     });
}

} // namespace ov::app::commands
