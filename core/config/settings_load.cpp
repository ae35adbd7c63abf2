#include "core/config/settings_load.hpp"
#include "core/base/error.hpp"

#include "core/config/config_log.hpp"
#include "core/config/settings_file.hpp"
#include "core/config/settings_reader.hpp"
#include "core/config/rfc3339.hpp"
#include "core/text/utf8.hpp"
#include "core/fs/bounded_read.hpp"
#include "core/fs/io_error.hpp"
#include "core/json/bounded_parse.hpp"
#include "core/text/trim.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <expected>

namespace ov::core {

namespace {

namespace fs = std::filesystem;

constexpr double kVersionWithoutNumber = 1;
constexpr std::string_view kOldRepasteHotkey = "CommandOrControl+Alt+V";

// The whole file as text, or the reason it could not be read.
std::expected<std::string, std::string> read_settings_text(const fs::path& path)
{
    auto text = read_file_bounded(path, kMaxSettingsFileBytes);
    if (!text)
        return std::unexpected(io_error_kind_text(text.error()));
    if (!ov::text::is_valid_utf8(*text))
        return std::unexpected(std::string("invalid data"));
    return std::move(*text);
}

double stored_version(const Json& document)
{
    const auto it = document.find("version");
    if (it == document.end() || !it->is_number())
        return kVersionWithoutNumber;
    return it->get<double>();
}

SyncState read_sync_state(const Json& document)
{
    SyncState sync;
    const auto it = document.find("sync");
    if (it == document.end() || !it->is_object())
        return sync;
    if (const auto at = it->find("updatedAt"); at != it->end() && at->is_string()) {
        const auto trimmed = ov::text::trim_js(at->get_ref<const std::string&>());
        if (is_rfc3339_date_time(trimmed))
            sync.updatedAt = std::string(trimmed);
    }
    if (const auto dirty = it->find("dictionaryDirty"); dirty != it->end() && dirty->is_boolean() && dirty->get<bool>())
        sync.dictionaryDirty = true;
    return sync;
}

void migrate_user_object(Json& user, double version)
{
    if (version < 3) {
        if (auto it = user.find("repasteTranscriptionHotkey");
            it != user.end() && it->is_string() &&
            ov::text::trim_js(it->get_ref<const std::string&>()) == kOldRepasteHotkey)
            *it = "F8";
    }
    if (version < 4) {
        bool enabled = true;
        if (auto old = user.find("realtimeTranscription"); old != user.end() && old->is_object()) {
            const auto e = old->find("enabled");
            enabled = !(e != old->end() && e->is_boolean() && !e->get<bool>());
        }
        Json section = Json::object();
        section["enabled"] = enabled;
        section["autoFormatterEnabled"] = true;
        user["realtimeTranscription"] = std::move(section);
    }
}

bool copy_aside(const fs::path& settings_path, std::string_view suffix)
{
    std::error_code ec;
    (void)fs::status(settings_path, ec);
    if (ec)
        return false;
    const auto backup = backup_path_for(settings_path, suffix);
    fs::copy_file(settings_path, backup, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        manager_log().warn("Could not back up settings file ({}) [{}]", io_error_kind_text(ec), ov::Code::Cfg07);
        return false;
    }
    manager_log().info("Backed up settings file to {}", backup.string());
    return true;
}

struct Loaded {
    UserConfig user;
    SyncState sync;
    bool saves_allowed = true;
};

// A file that is replaced by defaults must survive somewhere: when it could
// not be copied aside, it is never overwritten.
Loaded defaults_after_damage(const fs::path& path)
{
    Loaded loaded;
    if (!copy_aside(path, kCorruptedSuffix)) {
        manager_log().error("Settings file could not be backed up; it is kept as it is and changes are not saved "
                            "[{}]",
                            ov::Code::Cfg05);
        loaded.saves_allowed = false;
    }
    return loaded;
}

Loaded load_document(const fs::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        manager_log().info("Config file does not exist, using defaults");
        return {};
    }

    auto text = read_settings_text(path);
    Json document;
    std::string reason;
    if (text) {
        auto parsed = ov::json::parse<Json>(*text);
        if (parsed)
            document = std::move(*parsed);
        else
            reason = parsed.error() == ov::json::ParseFailure::TooDeep ? "nested too deeply" : "invalid JSON";
    } else {
        reason = text.error();
    }
    if (!reason.empty()) {
        manager_log().error("Settings file unreadable ({}); backed up and reset to defaults [{}]", reason,
                            ov::Code::Cfg05);
        return defaults_after_damage(path);
    }

    const auto user_it = document.is_object() ? document.find("user") : document.end();
    if (!document.is_object() || user_it == document.end() || !user_it->is_object()) {
        manager_log().error("Settings file has no settings section; backed up and reset to defaults [{}]",
                            ov::Code::Cfg06);
        return defaults_after_damage(path);
    }

    const double version = stored_version(document);
    Loaded loaded;
    loaded.sync = read_sync_state(document);
    Json user = *user_it;
    const bool migrate = version < kSettingsVersion;
    if (migrate) {
        manager_log().info("Migrating config from v{} to v{}", version, kSettingsVersion);
        (void)copy_aside(path, migration_backup_suffix(version));
        migrate_user_object(user, version);
    }
    if (!user.contains("language"))
        manager_log().warn("Language setting missing; reset to auto [{}]", ov::Code::Cfg02);

    auto read = read_user_config_lenient(default_user_config(), user);
    log_read_warnings(read.warnings);
    loaded.user = std::move(read.config);
    if (migrate)
        (void)save_settings_file(path, loaded.user, loaded.sync);
    return loaded;
}

} // namespace

std::string migration_backup_suffix(double version) { return fmt::format(".v{}.backup.json", version); }

fs::path backup_path_for(const fs::path& settings_path, std::string_view suffix)
{
    auto name = settings_path.filename().string();
    if (name.ends_with(".json"))
        name.resize(name.size() - 5);
    name += suffix;
    return settings_path.parent_path() / name;
}

std::shared_ptr<ConfigManager> load_settings(const fs::path& product_folder, std::string app_version,
                                             ConfigManager::Clock clock)
{
    const auto path = product_folder / kSettingsFileName;
    auto loaded = load_document(path);
    ConfigManager::Options options;
    options.saves_allowed = loaded.saves_allowed;
    if (clock)
        options.clock = std::move(clock);
    return std::make_shared<ConfigManager>(path, std::move(app_version), std::move(loaded.user),
                                           std::move(loaded.sync), std::move(options));
}

} // namespace ov::core
