/*
 * Reads and edits the insertion modes kept per application and builds the view the page shows. An
 * edit checks its arguments, changes the settings, and then goes through one helper that schedules
 * the upload on success and rebuilds the view from the stored settings, so the page sees what was
 * kept and not what it asked for. Bad input has two forms: an unreadable argument fails the
 * command, while an unknown mode or, on removal, an empty application id gives a normal reply with
 * success false.
 */
#include "app/commands/paste_preferences.hpp"

#include "core/command/arguments.hpp"
#include "core/config/policy.hpp"
#include "core/config/settings_enums.hpp"
#include "core/text/trim.hpp"

#include <algorithm>

namespace ov::app::commands {

namespace {

using ov::command::Arguments;
using ov::core::InsertionMode;
using ov::core::SaveMode;
using ov::core::UserConfig;

constexpr std::string_view kInvalidModeText = "Invalid paste preference mode";
constexpr std::string_view kInvalidAppText = "Invalid app identifier";

Json target_json(std::string id, std::string name, std::uint64_t last_used)
{
    Json target = Json::object();
    target["id"] = std::move(id);
    target["name"] = std::move(name);
    target["lastUsed"] = last_used;
    return target;
}

// The trimmed desktop name of an application, when it has a non-blank one.
std::optional<std::string> desktop_name(const SettingsContext& context, std::string_view app_id)
{
    // A missing entry and a blank name both give nullopt, so callers need a single fallback.
    const auto name = context.hooks.lookup_desktop_entry(app_id);
    if (!name)
        return std::nullopt;
    const auto trimmed = ov::text::trim_js(*name);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// Schedules the upload for an accepted change (also an unchanged one) and answers the view.
Json command_result(const SettingsContext& context, bool ok)
{
    if (ok)
        context.schedule_preferences_upload();
    Json result = Json::object();
    result["success"] = ok;
    result["preferences"] = paste_preferences_view(context);
    return result;
}

// Sent as a normal reply with an error text and without the view; nothing was changed, so no
// upload is scheduled.
Json command_error(std::string_view reason)
{
    Json result = Json::object();
    result["success"] = false;
    result["error"] = reason;
    return result;
}

} // namespace

Json paste_preferences_view(const SettingsContext& context)
{
    // A copy: the desktop lookups below run without the settings lock.
    const ov::core::PastePreferences paste = context.settings->user_config().textInsertion.paste;
    // Starts as an explicit object, so an empty map is sent as {} and not as null.
    Json mode_map = Json::object();
    for (const auto& [app, mode] : paste.modeMap)
        mode_map[app] = ov::core::to_string(mode);
    Json targets = Json::array();
    for (const auto& target : paste.recentTargets) {
        // The current desktop name wins; the name stored with the target serves when the lookup
        // gives none.
        const auto name = desktop_name(context, target.id);
        targets.push_back(target_json(target.id, name.value_or(target.name), target.lastUsed));
    }
    // Adds the applications known only by their mode. With modes for a and b and only a among the
    // recent targets, the list is a with its own lastUsed, then b with 0.
    for (const auto& [app, mode] : paste.modeMap) {
        const bool recent = std::ranges::any_of(paste.recentTargets, [&](const auto& t) { return t.id == app; });
        // An empty id gets no row in the list, though its mode stays in the mode map above.
        if (app.empty() || recent)
            continue;
        // Without a recent target there is no stored name to fall back on, so the id itself is the
        // label, and 0 stands for no recorded use.
        targets.push_back(target_json(app, desktop_name(context, app).value_or(app), 0));
    }
    Json view = Json::object();
    view["defaultMode"] = ov::core::to_string(paste.defaultMode);
    view["modeMap"] = std::move(mode_map);
    view["recentTargets"] = std::move(targets);
    return view;
}

CommandResult paste_preferences_get(const SettingsContext& context, const Json&)
{
    return paste_preferences_view(context);
}

CommandResult paste_preferences_set(const SettingsContext& context, const Json& args)
{
    const Arguments arguments("paste_preferences_set", args);
    auto app_id = arguments.text("appId");
    if (!app_id)
        return std::unexpected(app_id.error());
    auto mode_text = arguments.text("mode");
    if (!mode_text)
        return std::unexpected(mode_text.error());
    // The text is turned into a mode before the settings are touched, so an unknown one changes
    // nothing.
    const auto mode = ov::core::insertion_mode_from_text(*mode_text);
    if (!mode)
        return command_error(kInvalidModeText);
    return command_result(context, context.settings->set_app_paste_mode(*app_id, *mode));
}

CommandResult paste_preferences_remove(const SettingsContext& context, const Json& args)
{
    auto app_id = Arguments("paste_preferences_remove", args).text("appId");
    if (!app_id)
        return std::unexpected(app_id.error());
    if (app_id->empty())
        return command_error(kInvalidAppText);
    // Both traces go in one update. If only the mode were erased, the application would still be
    // listed through its recent target; if only the target were, the mode would bring it back with
    // lastUsed 0. Removing an unknown id changes nothing.
    const bool ok = context.settings->update(
        [&](UserConfig& config, ov::core::SyncState&) {
            auto& paste = config.textInsertion.paste;
            (void)paste.modeMap.erase(*app_id);
            std::erase_if(paste.recentTargets, [&](const auto& target) { return target.id == *app_id; });
        },
        SaveMode::ChangeOnly);
    return command_result(context, ok);
}

CommandResult paste_preferences_default_set(const SettingsContext& context, const Json& args)
{
    auto mode_text = Arguments("paste_preferences_default_set", args).text("mode");
    if (!mode_text)
        return std::unexpected(mode_text.error());
    const auto mode = ov::core::insertion_mode_from_text(*mode_text);
    if (!mode)
        return command_error(kInvalidModeText);
    // Replaces only the default; the modes set for single applications stay as they are.
    const bool ok = context.settings->update(
        [&](UserConfig& config, ov::core::SyncState&) { config.textInsertion.paste.defaultMode = *mode; },
        SaveMode::ChangeOnly);
    return command_result(context, ok);
}

} // namespace ov::app::commands
