#include "core/config/settings_patch.hpp"

#include "core/config/config_log.hpp"
#include "core/config/settings_enums.hpp"
#include "core/config/settings_reader.hpp"
#include "core/config/user_config_json.hpp"

namespace ov::core {

namespace {

// Each member of `patch` replaces the stored member of its name in place or
// joins after the stored ones; nested objects are replaced, not merged.
Json merge_one_level(Json stored, const Json& patch)
{
    for (const auto& [key, value] : patch.items())
        stored[key] = value;
    return stored;
}

const Json* member_if_object(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

Json merge_text_insertion(const TextInsertionSettings& stored, const Json& patch)
{
    Json merged = serialize_text_insertion_section(stored);
    if (!patch.is_object())
        return merged;
    if (const Json* tone = member_if_object(patch, "tonePreset"))
        merged["tonePreset"] = *tone;
    const Json* paste = member_if_object(patch, "paste");
    if (const Json* mode = paste ? member_if_object(*paste, "defaultMode") : nullptr) {
        if (auto read = read_insertion_mode(*mode))
            merged["paste"]["defaultMode"] = std::string(to_string(*read));
    }
    if (const Json* map = paste ? member_if_object(*paste, "modeMap") : nullptr; map && map->is_object())
        merged["paste"]["modeMap"] = *map;
    return merged;
}

Json combine_patch_member(std::string_view key, const Json& value, const UserConfig& stored, const Json& stored_json)
{
    if (key == "textInsertion")
        return merge_text_insertion(stored.textInsertion, value);
    if (key == "indicator" || key == "dictionary") {
        const Json* current = member_if_object(stored_json, key);
        if (current && current->is_object() && value.is_object())
            return merge_one_level(*current, value);
    }
    return value;
}

bool apply_settings_patch(ConfigManager& settings, const Json& patch)
{
    const Json* user = member_if_object(patch, "user");
    if (user && !user->is_object())
        user = nullptr;
    ReadWarnings warnings;
    const bool saved = settings.update(
        [&](UserConfig& config, SyncState& sync) {
            if (!user)
                return;
            // Marked before anything is read: the page meant to change the dictionary.
            if (const Json* dictionary = member_if_object(*user, "dictionary"); dictionary && dictionary->is_object())
                sync.dictionaryDirty = true;
            const Json stored = serialize_user_config(config);
            Json partial = Json::object();
            for (const auto& [key, value] : user->items())
                partial[key] = combine_patch_member(key, value, config, stored);
            auto read = read_user_config_lenient(config, partial);
            config = std::move(read.config);
            warnings = std::move(read.warnings);
        },
        SaveMode::Always);
    log_read_warnings(warnings);
    return saved;
}

} // namespace ov::core
