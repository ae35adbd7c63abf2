#include "app/commands/system.hpp"
#include "app/command_table/command_table.hpp"
#include "core/base/error.hpp"

#include "app/host/external.hpp"
#include "app/host/sandbox.hpp"
#include "core/command/arguments.hpp"
#include "core/log/log.hpp"
#include "core/recording/hooks.hpp"
#include "core/text/trim.hpp"

namespace ov::app::commands {

namespace {

const auto& system_log()
{
    static const auto log = ov::log::get("orvane_lib::commands::system");
    return log;
}

Json outcome(bool success, std::optional<std::string> error = std::nullopt)
{
    Json out = Json::object();
    out["success"] = success;
    if (error)
        out["error"] = *error;
    return out;
}

ov::webview::DialogRequest message_dialog(std::string message, std::vector<std::string> buttons)
{
    return {.title = "Orvane", .message = std::move(message), .buttons = std::move(buttons), .default_button = 0,
            .kind = ov::webview::DialogKind::Info};
}

Json single(const char* key, bool value)
{
    Json out = Json::object();
    out[key] = value;
    return out;
}

} // namespace

CommandResult open_external_url(const SystemContext&, const Json& args)
{
    auto url = ov::command::Arguments("open_external_url", args).text("url");
    if (!url)
        return std::unexpected(url.error());
    const auto allowed = host::check_external_url(*url);
    if (!allowed) {
        system_log()->warn("Blocked a link to a site that is not allowed ({}) [{}]", allowed.error(), ov::Code::Cmd05);
        return outcome(false, allowed.error());
    }
    if (auto opened = host::open_external(*allowed); !opened) {
        system_log()->warn("Could not open a link in the browser [{}]", ov::Code::Cmd06);
        return outcome(false, opened.error());
    }
    return outcome(true);
}

CommandResult alert_dialog(const SystemContext& context, const Json& args)
{
    auto message = ov::command::Arguments("alert_dialog", args).text("message");
    if (!message)
        return std::unexpected(message.error());
    context.show_dialog(message_dialog(std::move(*message), {"OK"}));
    return Json(nullptr);
}

CommandResult confirm_dialog(const SystemContext& context, const Json& args)
{
    auto message = ov::command::Arguments("confirm_dialog", args).text("message");
    if (!message)
        return std::unexpected(message.error());
    return Json(context.show_dialog(message_dialog(std::move(*message), {"OK", "Cancel"})) == 0);
}

CommandResult get_platform_info(const SystemContext& context, const Json&)
{
    // Only a Wayland session without device access or a saved grant needs the portal's grant.
    const bool needs_grant = context.wayland_session && !context.input_devices_usable() &&
                             !context.has_keyboard_control_grant() && context.portal_offers_keyboard_control();
    Json info = Json::object();
    info["platform"] = "linux";
    info["isWayland"] = context.wayland_session;
    info["store"] = host::detect_sandbox() != host::SandboxKind::None;
    info["needsKeyboardGrant"] = needs_grant;
    return info;
}

CommandResult test_hook(const ov::core::ConfigManager& settings, const Json& args)
{
    auto command = ov::command::Arguments("test_hook", args).text("command");
    if (!command)
        return std::unexpected(command.error());
    Json reply = Json::object();
    if (ov::text::trim_unicode_space(*command).empty()) {
        reply["ok"] = false;
        reply["stdout"] = "";
        reply["stderr"] = "";
        reply["error"] = "No command provided";
        return reply;
    }
    // Run as the user typed it: the shell reads leading blanks and a trailing
    // backslash-newline differently from their trimmed form.
    const auto limit = std::chrono::milliseconds(settings.get_hooks_config().timeoutMs);
    const auto run = ov::core::recording::run_hook(*command, "test", limit);
    reply["ok"] = run.ok;
    reply["stdout"] = run.stdout_text;
    reply["stderr"] = run.stderr_text;
    if (run.error)
        reply["error"] = *run.error;
    return reply;
}

CommandResult open_microphone_privacy_settings(const Json&)
{
    return single("success", false);
}

CommandResult open_mac_accessibility_settings(const Json&)
{
    return single("success", false);
}

CommandResult get_mac_accessibility_status(const Json&)
{
    return single("trusted", false);
}

CommandResult request_mac_accessibility(const Json& args)
{
    return get_mac_accessibility_status(args);
}

void register_commands(command_table::CommandTable& table, const SystemContext& context)
{
    table.add_blocking_each(context, {
                                         {"open_external_url", open_external_url},
                                         {"alert_dialog", alert_dialog},
                                         {"confirm_dialog", confirm_dialog},
                                         {"get_platform_info", get_platform_info},
                                     });
    table.add_blocking("test_hook",
                       [settings = context.settings](const Json& args) { return test_hook(*settings, args); });
    table.add_sync("open_microphone_privacy_settings", open_microphone_privacy_settings);
    table.add_sync("open_mac_accessibility_settings", open_mac_accessibility_settings);
    table.add_sync("get_mac_accessibility_status", get_mac_accessibility_status);
    table.add_sync("request_mac_accessibility", request_mac_accessibility);
}

} // namespace ov::app::commands
