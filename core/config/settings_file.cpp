#include "core/config/settings_file.hpp"
#include "core/base/error.hpp"

#include "core/config/config_log.hpp"
#include "core/config/user_config_json.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/io_error.hpp"

namespace ov::core {

Json settings_document(const UserConfig& user, const SyncState& sync)
{
    Json sync_json = Json::object();
    if (sync.updatedAt)
        sync_json["updatedAt"] = *sync.updatedAt;
    if (sync.dictionaryDirty)
        sync_json["dictionaryDirty"] = *sync.dictionaryDirty;

    Json document = Json::object();
    document["version"] = kSettingsVersion;
    document["user"] = serialize_user_config(user);
    document["sync"] = std::move(sync_json);
    return document;
}

std::string pretty_json_text(const Json& document)
{
    // Texts came through JSON or the pages, so they are UTF-8; should one not
    // be, a replacement character is better than losing the whole save.
    return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string settings_document_text(const UserConfig& user, const SyncState& sync)
{
    return pretty_json_text(settings_document(user, sync));
}

bool save_settings_file(const std::filesystem::path& path, const UserConfig& user, const SyncState& sync)
{
    const auto text = settings_document_text(user, sync);
    auto written = text.size() <= kMaxSettingsFileBytes
                       ? write_atomic(path, text, FileAccess::Shared)
                       : std::unexpected(std::make_error_code(std::errc::file_too_large));
    if (!written) {
        manager_log().error("Could not save settings ({}) [{}]", io_error_kind_text(written.error()), ov::Code::Cfg08);
        return false;
    }
    return true;
}

} // namespace ov::core
