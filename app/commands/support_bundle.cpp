#include "app/commands/support_bundle.hpp"
#include "app/command_table/command_table.hpp"
#include "core/base/error.hpp"

#include "core/base/fd.hpp"
#include "core/base/owned.hpp"
#include "core/fs/io_error.hpp"
#include "core/log/log_file.hpp"
#include "core/log/log.hpp"
#include "core/text/timestamp.hpp"
#include "core/text/utf8.hpp"
#include "platform/system/os_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>

namespace ov::app::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSupportFolder = "support";
constexpr int kZipDefaultLevel = 0;   // libzip's own default, level 6

const auto& bundle_log()
{
    static const auto log = ov::log::get("orvane_lib::commands::system");
    return log;
}

BundleError io_failure(std::error_code error)
{
    return {.kind = ov::core::io_error_kind_text(error), .text = io_error_text(error)};
}

std::error_code last_error()
{
    return {errno, std::generic_category()};
}

// Reads the file whole; a symbolic link put in a log's place is refused, not followed.
std::expected<std::string, std::error_code> read_whole(const fs::path& path)
{
    ov::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return std::unexpected(last_error());
    std::string out;
    std::array<char, 65536> chunk{};
    for (;;) {
        const auto n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(last_error());
        if (n == 0)
            return out;
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

std::optional<std::string> zone_from_link(const fs::path& localtime)
{
    std::error_code error;
    const auto target = fs::read_symlink(localtime, error);
    if (error || !ov::text::is_valid_utf8(target.native()))
        return std::nullopt;
    constexpr std::string_view kZonePrefixes[] = {"/usr/share/zoneinfo/", "../usr/share/zoneinfo/", "/etc/zoneinfo/",
                                                  "../etc/zoneinfo/"};
    for (std::string_view prefix : kZonePrefixes)
        if (target.native().starts_with(prefix))
            return target.native().substr(prefix.size());
    return std::nullopt;
}

std::optional<std::string> zone_from_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || !ov::text::is_valid_utf8(text))
        return std::nullopt;
    text.erase(text.find_last_not_of(" \t\r\n\v\f") + 1);
    return text;
}

// The router-style system file: "config system" opens the section, "option zonename" wins at once.
std::optional<std::string> zone_from_system_config(const fs::path& file)
{
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    bool in_system = false;
    std::optional<std::string> remembered;
    for (std::string line; std::getline(in, line);) {
        const auto parts = words(line);
        if (!parts.empty() && parts[0] == "config") {
            in_system = parts.size() == 2 && parts[1] == "system";
            continue;
        }
        if (!in_system || parts.size() != 3 || parts[0] != "option")
            continue;
        if (parts[1] == "zonename")
            return parts[2];
        if (parts[1] == "timezone")
            remembered = parts[2];
    }
    if (in.bad())
        return std::nullopt;
    return remembered;
}

std::string archive_name_for(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    return fmt::format("orvane-diagnostics-{:%Y%m%dT%H%M%SZ}.zip", utc);
}

struct ZipEntry {
    std::string name;
    std::string bytes;
};

BundleError zip_failure(std::string text)
{
    return {.kind = "other error", .text = std::move(text)};
}

// The whole archive, built in memory: the entries are small, and the file is
// then written once with the bundle's own permissions.
std::expected<std::vector<std::uint8_t>, BundleError> zip_archive(const std::vector<ZipEntry>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    ov::Owned<zip_source_t, zip_source_free> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(zip_failure(std::move(text)));
    }
    ov::Owned<zip_t, zip_discard> archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(zip_failure(std::move(text)));
    }
    zip_source_keep(buffer.get());   // the archive took one reference; ours stays for reading back
    for (const auto& entry : entries) {
        zip_source_t* data = zip_source_buffer(archive.get(), entry.bytes.data(), entry.bytes.size(), 0);
        if (!data)
            return std::unexpected(zip_failure(zip_strerror(archive.get())));
        const zip_int64_t index = zip_file_add(archive.get(), entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(data);
            return std::unexpected(zip_failure(zip_strerror(archive.get())));
        }
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     kZipDefaultLevel) != 0)
            return std::unexpected(zip_failure(zip_strerror(archive.get())));
    }
    if (zip_close(archive.get()) != 0)
        return std::unexpected(zip_failure(zip_strerror(archive.get())));
    (void)archive.release();

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(buffer.get(), &stat) != 0 || zip_source_open(buffer.get()) != 0)
        return std::unexpected(zip_failure(zip_error_strerror(zip_source_error(buffer.get()))));
    std::vector<std::uint8_t> bytes(stat.size);
    const zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), bytes.size());
    zip_source_close(buffer.get());
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
        return std::unexpected(zip_failure(zip_error_strerror(zip_source_error(buffer.get()))));
    return bytes;
}

Json action_failure(const std::string& text)
{
    Json out = Json::object();
    out["success"] = false;
    out["error"] = text;
    return out;
}

} // namespace

std::optional<std::string> preferred_locale(const ov::env::EnvLookup& env)
{
    std::optional<std::string> value;
    if (auto language = ov::env::non_empty(env, "LANGUAGE"))
        value = language->substr(0, language->find(':'));
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (!value)
            value = ov::env::non_empty(env, name);
    if (!value)
        return std::nullopt;
    if (const auto cut = value->find_first_of(".@"); cut != std::string::npos)
        value->resize(cut);
    std::ranges::replace(*value, '_', '-');
    return value;
}

std::optional<std::string> system_timezone(const fs::path& root)
{
    if (auto zone = zone_from_link(root / "etc/localtime"))
        return zone;
    if (auto zone = zone_from_file(root / "etc/timezone"))
        return zone;
    return zone_from_system_config(root / "etc/config/system");
}

std::string summary_json(const SupportSummary& summary)
{
    auto text_or_null = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
    Json out = Json::object();
    out["bundleVersion"] = 1;
    out["generatedAt"] = summary.generated_at;
    out["appVersion"] = summary.app_version;
    out["platform"] = "linux";
    out["arch"] = summary.arch;
    out["osRelease"] = summary.os_release;
    out["locale"] = text_or_null(summary.locale);
    out["timezone"] = text_or_null(summary.timezone);
    out["sessionType"] = text_or_null(summary.session_type);
    out["includedFiles"] = summary.included_files;
    return out.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::expected<SupportBundle, BundleError> build_support_bundle(const SupportBundleContext& context)
{
    SupportSummary summary{
        .app_version = context.app_version,
        .arch = std::string(ov::platform::system::build_target_arch()),
        .os_release = context.kernel_release ? context.kernel_release() : ov::platform::system::kernel_release(),
        .locale = preferred_locale(context.env),
        .timezone = system_timezone(context.system_root),
        .session_type = context.session_type.empty() ? std::nullopt : std::optional(context.session_type),
    };
    const auto now = context.now();

    std::error_code error;
    fs::directory_iterator probe(context.log_folder, error);
    if (error)
        return std::unexpected(io_failure(error));
    auto logs = ov::log::list_diagnostics_logs(context.log_folder);
    // A symbolic link in a log's place is never followed into the bundle.
    std::erase_if(logs, [&](const ov::log::LogFileEntry& entry) {
        std::error_code status_error;
        return !fs::is_regular_file(fs::symlink_status(context.log_folder / entry.second, status_error));
    });
    if (logs.empty())
        return std::unexpected(BundleError{
            .kind = ov::core::io_error_kind_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            .text = std::string(kNoLogsYet)});
    ov::log::order_for_bundle(logs);

    // The bundle carries the logs, so its folder and file are the user's alone.
    const fs::path folder = context.log_folder / kSupportFolder;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(io_failure(last_error()));

    SupportBundle bundle{.archive_name = archive_name_for(now)};
    bundle.archive_path = folder / bundle.archive_name;
    summary.generated_at = ov::text::utc_timestamp(now);

    std::vector<ZipEntry> entries;
    for (const auto& [number, name] : logs) {
        auto bytes = read_whole(context.log_folder / name);
        if (!bytes)
            return std::unexpected(io_failure(bytes.error()));
        entries.push_back({.name = name, .bytes = std::move(*bytes)});
        summary.included_files.push_back(name);
    }
    summary.included_files.emplace_back(kSupportSummaryName);
    entries.push_back({.name = std::string(kSupportSummaryName), .bytes = summary_json(summary)});

    auto archive = zip_archive(entries);
    if (!archive)
        return std::unexpected(archive.error());
    if (auto written = write_new_file(bundle.archive_path, *archive, O_TRUNC, 0600); !written)
        return std::unexpected(io_failure(written.error()));
    bundle.summary = std::move(summary);
    return bundle;
}

CommandResult create_diagnostics_support_bundle(const SupportBundleContext& context, const Json&)
{
    auto bundle = build_support_bundle(context);
    if (!bundle) {
        bundle_log()->error("Support bundle could not be created ({}) [{}]", bundle.error().kind, ov::Code::Sys01);
        return action_failure(bundle.error().text);
    }
    show_in_file_manager(context.reveal, bundle->archive_path);
    Json out = Json::object();
    out["success"] = true;
    out["archivePath"] = ov::text::to_valid_utf8(bundle->archive_path.string());
    out["archiveName"] = bundle->archive_name;
    out["appVersion"] = bundle->summary.app_version;
    out["platform"] = "linux";
    return out;
}

void register_commands(command_table::CommandTable& table, const SupportBundleContext& context)
{
    table.add_blocking_each(context, {{"create_diagnostics_support_bundle", create_diagnostics_support_bundle}});
}

} // namespace ov::app::commands
