#pragma once

// The pages' system commands: links to the browser behind the link guard,
// native message dialogs, a trial run of a hook command, and what the pages
// need to know of the platform.
// Each body runs after its arguments were read; the dispatcher runs the
// blocking ones on the blocking pool.

#include "app/commands/recording_files.hpp"
#include "core/config/manager.hpp"
#include "webview/dialogs.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ov::app::command_table {
class CommandTable;
}

namespace ov::app::commands {

struct SystemContext {
    // Shows one dialog, one at a time for the process, and gives the chosen button.
    std::function<std::size_t(const ov::webview::DialogRequest&)> show_dialog =
        [](const ov::webview::DialogRequest& request) { return request.buttons.empty() ? 0 : request.buttons.size() - 1; };
    bool wayland_session = false;
    // Keyboard control on Wayland: direct device access, a saved portal grant,
    // and whether the portal could give one. Each answers false on its own failures.
    std::function<bool()> input_devices_usable = [] { return false; };
    std::function<bool()> has_keyboard_control_grant = [] { return false; };
    std::function<bool()> portal_offers_keyboard_control = [] { return false; };
    // The hooks' time limit, for the hook trial.
    std::shared_ptr<const ov::core::ConfigManager> settings{};
};

CommandResult open_external_url(const SystemContext& context, const Json& args);   // {url}
CommandResult alert_dialog(const SystemContext& context, const Json& args);        // {message}
CommandResult confirm_dialog(const SystemContext& context, const Json& args);      // {message}
CommandResult get_platform_info(const SystemContext& context, const Json& args);
// {command}: runs it once as a hook would, with the hooks' time limit:
// {ok, stdout, stderr} and, when the run has one, {error}.
CommandResult test_hook(const ov::core::ConfigManager& settings, const Json& args);

// Permission steps other desktops need; fixed answers on Linux.
CommandResult open_microphone_privacy_settings(const Json& args);
CommandResult open_mac_accessibility_settings(const Json& args);
CommandResult get_mac_accessibility_status(const Json& args);
CommandResult request_mac_accessibility(const Json& args);

// The dialogs, the link and the hook trial run on the blocking pool; the fixed answers at once.
void register_commands(command_table::CommandTable& table, const SystemContext& context);

} // namespace ov::app::commands
