#pragma once
// The preferences document the web service keeps per account, and the
// decisions and merges around it. Pure functions over the settings.

#include "core/config/manager.hpp"
#include "core/config/user_config.hpp"

#include <optional>
#include <string>

namespace ov::app::settings {

using Json = ov::core::Json;

// The synchronised settings in their written form: the synchronised keys in
// order (`dictionary` only when it has entries or is dirty), then
// `textInsertion` reduced to `tonePreset` and `paste` without recent targets.
Json preferences_data(const ov::core::UserConfig& config, bool dictionary_dirty);

// {"preferences": {"version": 1, "updatedAt": ..., "data": ...}}
Json upload_body(const std::string& updated_at, Json data);

// The document at /data/preferences of a download reply, when it is an
// object whose `data` is an object.
std::optional<Json> downloaded_document(const Json& reply);

enum class DownloadAction { Nothing, Upload, StampThenUpload, Apply };

// Which copy wins. `remote_updated_at` counts only when the document has a
// string `updatedAt`; `has_personal_settings` is asked only when there is no
// local time stamp.
DownloadAction decide_download(const std::optional<Json>& document, const std::optional<std::string>& local_updated_at,
                               const std::function<bool()>& has_personal_settings);

// Lays a downloaded `data` object over the live settings through the same
// merge rules as a page patch, limited to the synchronised keys, takes the
// copy's time stamp when it parses, and saves. False when the save failed.
bool apply_downloaded_data(ov::core::ConfigManager& settings, const Json& data,
                           const std::optional<std::string>& remote_updated_at);

} // namespace ov::app::settings
