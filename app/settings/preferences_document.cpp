/*
 * Moves the portable part of the user's settings to and from the document kept per account. On the
 * way up, preferences_data picks the values and upload_body wraps them with a version and a time
 * stamp. On the way down, downloaded_document checks the reply's shape, decide_download chooses a
 * side, and apply_downloaded_data writes the data into the live settings. Both directions share
 * kSynchronisedKeys, so a key added there is sent and accepted alike, while textInsertion is
 * handled apart from that list.
 */
#include "app/settings/preferences_document.hpp"

#include "core/config/config_log.hpp"
#include "core/config/rfc3339.hpp"
#include "core/config/settings_patch.hpp"
#include "core/config/settings_reader.hpp"
#include "core/config/user_config_json.hpp"

#include <array>
#include <string_view>

namespace ov::app::settings {

namespace {

using ov::core::UserConfig;

// Travels between machines; everything else (devices, hotkeys, hooks, window
// and update choices, recent paste targets) belongs to this machine.
constexpr std::array<std::string_view, 12> kSynchronisedKeys = {
    "language",
    "favoriteLanguages",
    "spelling",
    "userName",
    "aiCommandModesEnabled",
    "correctionLearningEnabled",
    "disableLocalTranscriptionHistory",
    "transcriptionHistoryLimit",
    "realtimeTranscription",
    "indicator",
    "dictionary",
    "typingWpm",
};

std::optional<std::string> text_member(const Json& object, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace

Json preferences_data(const UserConfig& config, bool dictionary_dirty)
{
    const Json written = ov::core::serialize_user_config(config);
    Json data = Json::object();
    for (const auto key : kSynchronisedKeys) {
        // An empty dictionary goes up only when dirty, which lets the removal of the last entry
        // travel. Otherwise the key is absent, and apply_downloaded_data passes no dictionary on
        // to the reader.
        if (key == "dictionary" && config.dictionary.entries.empty() && !dictionary_dirty)
            continue;
        if (auto it = written.find(key); it != written.end())
            data[std::string(key)] = *it;
    }
    const Json text_insertion = ov::core::serialize_text_insertion_section(config.textInsertion);
    Json paste = Json::object();
    // text_insertion is const, so operator[] cannot add a missing member: the serializer must have
    // written paste, with both its members, and tonePreset.
    paste["defaultMode"] = text_insertion["paste"]["defaultMode"];
    paste["modeMap"] = text_insertion["paste"]["modeMap"];
    Json reduced = Json::object();
    reduced["tonePreset"] = text_insertion["tonePreset"];
    reduced["paste"] = std::move(paste);
    data["textInsertion"] = std::move(reduced);
    return data;
}

Json upload_body(const std::string& updated_at, Json data)
{
    Json document = Json::object();
    document["version"] = 1;
    document["updatedAt"] = updated_at;
    document["data"] = std::move(data);
    Json body = Json::object();
    body["preferences"] = std::move(document);
    return body;
}

std::optional<Json> downloaded_document(const Json& reply)
{
    static const Json::json_pointer kPath("/data/preferences");
    if (!reply.is_object() || !reply.contains(kPath))
        return std::nullopt;
    // at() throws on a missing path, so the contains() check has to come first.
    const Json& document = reply.at(kPath);
    if (!document.is_object())
        return std::nullopt;
    auto data = document.find("data");
    if (data == document.end() || !data->is_object())
        return std::nullopt;
    return document;
}

DownloadAction decide_download(const std::optional<Json>& document, const std::optional<std::string>& local_updated_at,
                               const std::function<bool()>& has_personal_settings)
{
    if (!document)
        return DownloadAction::Upload;
    // A document without a string updatedAt leaves both copies alone, unlike a missing document,
    // which leads to an upload.
    const auto remote = text_member(*document, "updatedAt");
    if (!remote)
        return DownloadAction::Nothing;
    if (!local_updated_at)
        return has_personal_settings() ? DownloadAction::StampThenUpload : DownloadAction::Apply;
    const auto remote_ms = ov::core::parse_timestamp_ms(*remote);
    const auto local_ms = ov::core::parse_timestamp_ms(*local_updated_at);
    // A stamp that does not parse on either side gives Nothing, as no order can be told. With
    // remote 5000 and local 3000 the download is applied; with 3000 and 5000 the local copy goes
    // up.
    if (!remote_ms || !local_ms || *remote_ms == *local_ms)
        return DownloadAction::Nothing;
    return *remote_ms > *local_ms ? DownloadAction::Apply : DownloadAction::Upload;
}

bool apply_downloaded_data(ov::core::ConfigManager& settings, const Json& data,
                           const std::optional<std::string>& remote_updated_at)
{
    // An unparsable stamp is not stored, because decide_download would then answer Nothing
    // whenever it compared with it.
    const bool take_stamp = remote_updated_at && ov::core::parse_timestamp_ms(*remote_updated_at);
    ov::core::ReadWarnings warnings;
    const bool saved = settings.update(
        [&](UserConfig& config, ov::core::SyncState& sync) {
            // Only the synchronised keys are read, so a downloaded copy can never
            // reach this machine's own settings (hooks above all: they run commands).
            Json partial = Json::object();
            for (const auto key : kSynchronisedKeys) {
                if (auto it = data.find(key); it != data.end())
                    partial[std::string(key)] = *it;
            }
            // The uploaded section lacks the recent paste targets, so it is merged with this
            // machine's current section before the read.
            if (auto it = data.find("textInsertion"); it != data.end())
                partial["textInsertion"] = ov::core::merge_text_insertion(config.textInsertion, *it);
            auto read = ov::core::read_user_config_lenient(config, partial);
            config = std::move(read.config);
            warnings = std::move(read.warnings);
            if (take_stamp)
                sync.updatedAt = *remote_updated_at;
        },
        ov::core::SaveMode::Always);
    ov::core::log_read_warnings(warnings);
    return saved;
}

} // namespace ov::app::settings
