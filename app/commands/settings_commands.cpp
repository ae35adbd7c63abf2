/*
 * Reads and changes the user's settings on behalf of the settings pages. A changing command reads
 * its arguments, checks the value, saves through the settings manager, and only then announces
 * topics and emits events, so followers and pages hear of a change after it is stored. Unreadable
 * arguments come back as an error text, while a refused value or a failed save is a plain false.
 * `update_config` takes arbitrary patches and works out whom to tell by comparing the settings
 * before and after; the narrower commands name their topics outright.
 */
#include "app/commands/settings_commands.hpp"
#include "app/command_table/command_table.hpp"
#include "app/commands/paste_preferences.hpp"

#include "core/command/arguments.hpp"
#include "core/config/language_table.hpp"
#include "core/config/policy.hpp"
#include "core/config/settings_enums.hpp"
#include "core/config/settings_patch.hpp"
#include "core/config/user_config_json.hpp"
#include "core/text/trim.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace ov::app::commands {

namespace {

using ov::command::Arguments;
using ov::core::SaveMode;
using ov::core::SettingsTopic;
using ov::core::UserConfig;

// The text `tone_previews` rewrites once per tone, so that the replies differ by tone alone.
constexpr std::string_view kPreviewSentence = "I am going to send the files later today, do not worry about it.";
constexpr std::size_t kMostFavourites = 5;

// Patch keys whose presence sends the settings to the web service. `hooks`
// is among them although an upload never carries it.
constexpr std::array<std::string_view, 13> kSynchronisedPatchKeys = {
    "language",       "favoriteLanguages",         "spelling",
    "userName",       "typingWpm",                 "aiCommandModesEnabled",
    "correctionLearningEnabled", "transcriptionHistoryLimit", "realtimeTranscription",
    "indicator",      "dictionary",                "textInsertion",
    "hooks",
};

// What update_config compares before and after a patch.
struct PatchSnapshot {
    HotkeySettings hotkeys;
    ov::core::WaveformGradient colours;
    ov::core::ReleaseChannel release_channel;
    bool save_recordings_locally;
    bool history_disabled;
    bool automatic_updates;
};

// The fields are copied out of one `UserConfig`, so they belong to the same state of the settings.
// A setting whose change should trigger something in `update_config` needs a field here.
PatchSnapshot snapshot(const ov::core::ConfigManager& settings)
{
    const UserConfig config = settings.user_config();
    return {
        .hotkeys = hotkey_settings(config),
        .colours = config.indicator.waveformGradient,
        .release_channel = config.releaseChannel,
        .save_recordings_locally = config.saveRecordingsLocally,
        .history_disabled = config.disableLocalTranscriptionHistory,
        .automatic_updates = config.automaticUpdatesEnabled,
    };
}

// The result points into `partial` and is valid only as long as that value lives. A patch that is
// no object, or whose "user" is missing or no object, gives null, which callers must test before
// looking up keys.
const Json* patch_user(const Json& partial)
{
    if (!partial.is_object())
        return nullptr;
    auto it = partial.find("user");
    return it != partial.end() && it->is_object() ? &*it : nullptr;
}

} // namespace

// An unset secondary hotkey becomes an empty string, so going from unset to empty does not count
// as a change when two of these are compared.
HotkeySettings hotkey_settings(const UserConfig& config)
{
    return {
        .hotkey = config.hotkey,
        .secondaryHotkey = config.secondaryHotkey.value_or(std::string()),
        .cancelTranscriptionHotkey = config.cancelTranscriptionHotkey,
        .repasteTranscriptionHotkey = config.repasteTranscriptionHotkey,
        .toggleRecordingHotkey = config.toggleRecordingHotkey,
    };
}

CommandResult get_config(const SettingsContext& context, const Json&)
{
    return context.settings->serialize_settings();
}

CommandResult update_config(const SettingsContext& context, const Json& args)
{
    auto partial = Arguments("update_config", args).value("partial");
    if (!partial)
        return std::unexpected(partial.error());
    auto& settings = *context.settings;
    // Must be taken before the patch is applied; afterwards the old values are gone and the
    // comparisons below would find no difference.
    const PatchSnapshot before = snapshot(settings);
    // A refused patch leaves here, before any topic, event or hook.
    if (!ov::core::apply_settings_patch(settings, *partial))
        return Json(false);
    const PatchSnapshot after = snapshot(settings);
    const auto& hooks = context.hooks;
    const Json* user = patch_user(*partial);

    // The menu is rebuilt after every patch; the rest follow what changed or what the patch named.
    std::vector<SettingsTopic> topics{SettingsTopic::Menu};
    // Compared by value: a patch that names a hotkey but repeats its present value adds no topic.
    if (before.hotkeys != after.hotkeys)
        topics.push_back(SettingsTopic::Hotkeys);
    if (before.colours != after.colours)
        topics.push_back(SettingsTopic::Colours);
    // Presence decides here, not change: {"user": {"typingWpm": 60}} asks for an upload even if
    // the value was 60 already.
    if (user && std::ranges::any_of(kSynchronisedPatchKeys, [&](std::string_view key) { return user->contains(key); }))
        topics.push_back(SettingsTopic::Upload);
    settings.announce(topics);

    // Only the switch itself deletes recordings: saving going from on to off, or history from
    // enabled to disabled. A later patch that finds either already switched does not call the hook
    // again.
    if ((before.save_recordings_locally && !after.save_recordings_locally) ||
        (!before.history_disabled && after.history_disabled))
        hooks.delete_saved_recordings();
    // The event carries the dictionary as the manager now holds it, not the section from the
    // patch.
    if (user && user->contains("dictionary"))
        context.emit_to_main("dictionary-updated",
                             ov::core::serialize_dictionary_section(settings.get_dictionary_settings()));
    // Sent after each applied patch, whether or not it named the language, so listeners must cope
    // with an unchanged value.
    context.emit_to_main("language-changed", Json(settings.get_language_setting()));
    // Both conditions are needed: a new channel with automatic updates off starts nothing, and
    // neither does turning them on while the channel stays.
    if (after.automatic_updates && before.release_channel != after.release_channel)
        hooks.start_update_check();
    return Json(true);
}

// The context is taken by value because the coroutine outlives the call that starts it: its own
// copy keeps the shared `sync` object alive while the task is suspended. A reference could dangle
// by the time it resumes.
asio::awaitable<CommandResult> sync_preferences_now(SettingsContext context)
{
    if (!context.sync)
        co_return std::unexpected(std::string(settings::kNoApiServiceText));
    auto syncing = context.sync->sync_now();
    auto outcome = co_await std::move(syncing);
    if (!outcome)
        co_return std::unexpected(outcome.error());
    co_return Json(true);
}

CommandResult tone_previews(const SettingsContext& context, const Json&)
{
    // Resolved once before the loop, so the three previews share a language even if the setting
    // changes meanwhile.
    const std::string language = context.settings->resolve_effective_language();
    Json previews = Json::object();
    // The reply is an object with one entry per tone, keyed by the tone's name. With the default
    // hook the three texts are the unchanged sentence.
    for (const auto tone : {ov::core::TonePreset::Formal, ov::core::TonePreset::Casual, ov::core::TonePreset::VeryCasual})
        previews[std::string(ov::core::to_string(tone))] = context.hooks.apply_tone(kPreviewSentence, tone, language);
    return previews;
}

CommandResult get_keyboard_language(const SettingsContext& context, const Json&)
{
    const auto language = context.hooks.keyboard_layout_language();
    Json reply = Json::object();
    // An unknown layout language is an explicit null, so the key is present either way.
    reply["language"] = language ? Json(*language) : Json(nullptr);
    return reply;
}

CommandResult set_language_mode(const SettingsContext& context, const Json& args)
{
    auto mode = Arguments("set_language_mode", args).text("mode");
    if (!mode)
        return std::unexpected(mode.error());
    // Only the two automatic modes pass. A concrete language code gets false and leaves the
    // setting as it was.
    if (*mode != "auto" && *mode != "keyboard")
        return Json(false);
    if (!context.settings->set_language(*mode))
        return Json(false);
    context.settings->announce({SettingsTopic::Upload, SettingsTopic::Menu});
    context.emit_to_main("language-changed", Json(*mode));
    // Detection starts after the mode is saved and announced, and the reply does not wait for it.
    if (*mode == "keyboard")
        context.hooks.spawn_keyboard_language_refresh();
    return Json(true);
}

CommandResult set_favorite_languages(const SettingsContext& context, const Json& args)
{
    auto languages = Arguments("set_favorite_languages", args).texts("languages");
    if (!languages)
        return std::unexpected(languages.error());
    // The limit applies to the list as sent, before unsupported codes are dropped: six entries are
    // refused even if only four are supported.
    if (languages->size() > kMostFavourites)
        return Json(false);
    std::vector<std::string> supported;
    // Unsupported codes are dropped silently; order and repeats survive into the saved list, since
    // deduplication below serves only the language check.
    std::ranges::copy_if(*languages, std::back_inserter(supported),
                         [](const std::string& code) { return ov::core::is_supported_language(code); });
    auto& settings = *context.settings;
    // Favourites and language change inside one update, so no state is saved in which the language
    // contradicts the new list.
    const bool saved = settings.update(
        [&](UserConfig& config, ov::core::SyncState&) {
            config.favoriteLanguages = supported;
            if (config.language == "keyboard" || config.language == "auto")
                return;
            // A specific language is only kept while there is a real choice that includes it.
            const auto in_use = ov::core::dedupe_favorite_languages(supported);
            // With "de" in use, ["de", "en"] keeps it. ["en", "fr"] lacks it and ["de"] alone
            // leaves fewer than two choices, so both fall back to "auto".
            if (in_use.size() < 2 || std::ranges::find(in_use, config.language) == in_use.end())
                config.language = "auto";
        },
        SaveMode::ChangeOnly);
    if (!saved)
        return Json(false);
    settings.announce({SettingsTopic::Upload, SettingsTopic::Menu});
    // Both values are read back from the settings, because the update may have reset the language
    // to "auto".
    context.emit_to_main("language-changed", Json(settings.get_language_setting()));
    context.emit_to_main("favorites-changed", Json(settings.get_favorite_languages()));
    return Json(true);
}

CommandResult set_appearance(const SettingsContext& context, const Json& args)
{
    auto text = Arguments("set_appearance", args).text("appearance");
    if (!text)
        return std::unexpected(text.error());
    // Text that matches no known appearance gives false before anything is saved or announced.
    const auto appearance = ov::core::parse_enum<ov::core::Appearance>(*text);
    if (!appearance)
        return Json(false);
    if (!context.settings->update([&](UserConfig& config, ov::core::SyncState&) { config.appearance = *appearance; },
                                  SaveMode::ChangeOnly))
        return Json(false);
    // Applied again also when it stayed.
    context.settings->announce({SettingsTopic::Appearance});
    return Json(true);
}

CommandResult set_launch_at_startup(const SettingsContext& context, const Json& args)
{
    auto enabled = Arguments("set_launch_at_startup", args).boolean("enabled");
    if (!enabled)
        return std::unexpected(enabled.error());
    auto& settings = *context.settings;
    if (!settings.update([&](UserConfig& config, ov::core::SyncState&) { config.launchAtStartup = *enabled; },
                         SaveMode::ChangeOnly))
        return Json(false);
    // Written again also when it stayed: the entry may no longer match the setting.
    settings.announce({SettingsTopic::LaunchAtLogin});
    return Json(true);
}

CommandResult set_last_seen_release_notes_version(const SettingsContext& context, const Json& args)
{
    auto version = Arguments("set_last_seen_release_notes_version", args).text("version");
    if (!version)
        return std::unexpected(version.error());
    const std::string trimmed(ov::text::trim_js(*version));
    // Tested after trimming, so a version of blanks alone is refused and does not overwrite the
    // stored one.
    if (trimmed.empty())
        return Json(false);
    if (!context.settings->update(
            [&](UserConfig& config, ov::core::SyncState&) { config.lastSeenReleaseNotesVersion = trimmed; },
            SaveMode::ChangeOnly))
        return Json(false);
    // Asks for the upload alone; unlike the language commands, this one does not have the menu
    // rebuilt.
    context.schedule_preferences_upload();
    return Json(true);
}

CommandResult get_app_version(const SettingsContext& context, const Json&)
{
    return Json(context.app_version);
}

// A command is reachable by the name given here, which should match the name its body passes to
// `Arguments`, as the two are written separately. The paste preference handlers share this context
// but are declared in their own header.
void register_commands(command_table::CommandTable& table, const SettingsContext& context)
{
    table.add_blocking_each(context, {
                                         {"get_config", get_config},
                                         {"update_config", update_config},
                                         {"paste_preferences_get", paste_preferences_get},
                                         {"paste_preferences_set", paste_preferences_set},
                                         {"paste_preferences_remove", paste_preferences_remove},
                                         {"paste_preferences_default_set", paste_preferences_default_set},
                                         {"tone_previews", tone_previews},
                                         {"get_keyboard_language", get_keyboard_language},
                                         {"set_language_mode", set_language_mode},
                                         {"set_favorite_languages", set_favorite_languages},
                                         {"set_appearance", set_appearance},
                                         {"set_launch_at_startup", set_launch_at_startup},
                                         {"set_last_seen_release_notes_version", set_last_seen_release_notes_version},
                                         {"get_app_version", get_app_version},
                                     });
    // The lambda holds its own copy of the context, since it is called after this function has
    // returned.
    table.add_async("sync_preferences_now", [context](Json) { return sync_preferences_now(context); });
}

} // namespace ov::app::commands
