/*
 * Brings the account's input-device access on Wayland into being, or takes it away, by running a
 * privileged script and telling the user how it went. install_wayland_setup picks the case from
 * the access check and the traces of an earlier setup, gets consent through prompt_accepted unless
 * the user asked for the run, and hands over to run_setup, which checks access again before it
 * reports success. remove_wayland_setup is a separate path with its own confirmation. No state is
 * kept between calls besides the logger: the application is reached through the context's
 * callbacks, and the calling thread blocks until dialogs and script are done.
 */
#include "app/commands/wayland_setup.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "platform/system/udev_rules.hpp"

#include <chrono>
#include <thread>

namespace ov::app::commands {

namespace {

namespace fs = std::filesystem;
using ov::webview::DialogKind;
using ov::webview::DialogRequest;

constexpr auto kPagePoll = std::chrono::milliseconds(50);

const std::shared_ptr<ov::log::Logger>& setup_log()
{
    static const auto log = ov::log::get("orvane_lib::wayland_setup::linux");
    return log;
}

fs::path under_root(const fs::path& root, std::string_view absolute)
{
    // Joining with an absolute path would throw the root away, so the leading slash goes first:
    // root "/tmp/t" and "/run/systemd/seats" give "/tmp/t/run/systemd/seats".
    return root / fs::path(absolute).relative_path();
}

DialogRequest update_prompt()
{
    return {.title = "Wayland setup update",
            .message = "Orvane needs to update its Wayland setup.",
            .detail = "The earlier setup let every account on this computer read your keyboard. The update limits "
                      "that access to you. You will be prompted for your password once.",
            .buttons = {"Update now", "Ignore"},
            .default_button = 0,
            .kind = DialogKind::Info};
}

DialogRequest required_prompt()
{
    return {.title = "Wayland setup required",
            .message = "Orvane needs to configure Wayland support to enable text insertion and hotkeys.",
            .detail = "This setup is required once. You will be prompted for your password to authorize the creation "
                      "of a virtual input device.",
            .buttons = {"Configure now", "Ignore"},
            .default_button = 0,
            .kind = DialogKind::Info};
}

DialogRequest error_dialog(std::string title, std::string message)
{
    return {.title = std::move(title), .message = std::move(message), .buttons = {"OK"}, .kind = DialogKind::Error};
}

// The prompt keeps every other dialog waiting from before the window is shown
// until it is answered. True when the user accepted.
bool prompt_accepted(const WaylandSetupContext& context, bool earlier)
{
    // Held until this function returns, which is why the prompt goes through show_native_dialog
    // and not show_dialog. The hold has ended by the time run_setup may need show_dialog for an
    // error.
    auto held = context.hold_dialogs();
    context.show_main_window();
    // The prompt belongs over the loaded page, but a page that never loads does not stop it.
    const auto deadline = std::chrono::steady_clock::now() + context.page_wait;
    // Polls every 50 ms for at most page_wait. The sleep is cut to the time left, so with 20 ms to
    // go it lasts 20 ms; should the deadline pass in between, the negative duration makes
    // sleep_for return at once.
    while (!context.main_window_loaded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kPagePoll, deadline - std::chrono::steady_clock::now()));
    // Both prompts put the accepting button first, so index 0 means yes in either case. Reordering
    // the buttons would turn the answer round.
    const auto answer = context.show_native_dialog(earlier ? update_prompt() : required_prompt());
    setup_log()->info("{}", answer == 0 ? "Wayland setup prompt accepted" : "Wayland setup prompt ignored");
    return answer == 0;
}

// A requested run gets its failure through the progress step alone; the dialog is added for runs
// that began with the prompt. The log receives only the short summary.
void report_failure(const WaylandSetupContext& context, bool user_requested, std::string_view summary)
{
    setup_log()->warn("Wayland setup failed ({}) [{}]", summary, ov::Code::Wl04);
    if (!user_requested)
        context.show_dialog(error_dialog("Setup failed", setup_failure_text()));
}

void run_setup(const WaylandSetupContext& context, bool user_requested)
{
    context.progress(kSetupStepPassword, "Authenticate to continue (this may take a moment)...");
    // The full reason goes to the progress message, while the log line gets the summarised form.
    // Keep the two apart when changing either.
    if (auto ran = context.run_privileged_script(ov::platform::system::udev_setup_script()); !ran) {
        context.progress(kSetupStepError, "Setup failed: " + ran.error().reason);
        report_failure(context, user_requested, summarize_setup_error(ran.error()));
        return;
    }
    // A script that ended well does not prove that this account can open the devices, so access is
    // asked for again. Without this check a setup that had no effect yet would be reported as
    // complete.
    if (!context.input_access()) {
        context.progress(kSetupStepError, kVerificationFailed);
        report_failure(context, user_requested, "could not verify");
        return;
    }
    context.progress(kSetupStepComplete, "Wayland support is configured.");
    setup_log()->info("Wayland setup complete");
    // Calling an empty std::function throws, hence the test before the call. Completion has
    // already been reported, so a restart that returns false leaves the setup counted as done and
    // merely skips the log line.
    if (context.restart_hotkey_monitoring && context.restart_hotkey_monitoring())
        setup_log()->info("Hotkeys restarted after Wayland setup");
}

} // namespace

bool earlier_setup_present(const fs::path& system_root, bool access)
{
    if (!access)
        return false;
    std::error_code ec;
    // The order around && matters: status() fills ec before ec is read. A rule file that cannot be
    // examined, for instance for lack of permission, counts as absent.
    const bool rule_file = fs::status(under_root(system_root, ov::platform::system::kUinputRuleFile), ec).type() !=
                               fs::file_type::not_found &&
                           !ec;
    return rule_file && fs::is_directory(under_root(system_root, "/run/systemd/seats"), ec);
}

std::string summarize_setup_error(const ov::platform::system::PrivilegedScriptFailure& failure)
{
    using Kind = ov::platform::system::PrivilegedScriptFailure::Kind;
    // Reported and NotStarted share the bare word, while Ended adds its status: "exit 1" there
    // would give "failed, exit 1". The return after the switch covers a value outside the
    // enumerators.
    switch (failure.kind) {
    case Kind::Cancelled: return "cancelled or not authorised";
    case Kind::Ended: return "failed, " + failure.status;
    case Kind::Reported:
    case Kind::NotStarted: return "failed";
    }
    return "failed";
}

std::string setup_failure_text()
{
    return "Failed to configure Wayland support. Please try running the following command in a terminal:\n\n" +
           ov::platform::system::udev_manual_instructions();
}

void install_wayland_setup(const WaylandSetupContext& context, bool user_requested)
{
    // Outside a Wayland session, or inside a sandbox, even an explicit request ends here, with no
    // progress step and no dialog.
    if (!context.wayland_session || context.sandboxed)
        return;
    const bool access = context.input_access();
    const bool earlier = earlier_setup_present(context.system_root, access);
    // Access without earlier traces means there is nothing to repair. A request still runs the
    // whole script again, whereas an automatic check stays silent.
    if (access && !earlier) {
        if (user_requested)
            run_setup(context, user_requested);
        return;
    }
    // Access at this point implies an earlier setup, since the other case has returned above. That
    // is also why `earlier` alone can choose between the update and the first-time prompt.
    if (access) {
        setup_log()->info("Wayland setup from an earlier version opens input devices to every account");
    } else {
        // The portal can type for us without any rule; only an explicit request goes on then.
        if (!user_requested && context.portal_offers_keyboard_control())
            return;
        setup_log()->warn("Wayland text input not set up (keyboard device permission missing) [{}]", ov::Code::Wl03);
    }
    // The short circuit keeps a requested run from showing the window and the prompt; only an
    // automatic run has to be accepted first.
    if (user_requested || prompt_accepted(context, earlier))
        run_setup(context, user_requested);
}

void remove_wayland_setup(const WaylandSetupContext& context)
{
    const DialogRequest confirm{
        .title = "Remove Wayland setup",
        .message = "This will remove the Wayland permissions that Orvane configured.",
        .detail = "After removal, text insertion and hotkeys will stop working on Wayland until you run the setup "
                  "again. You will be prompted for your password.",
        .buttons = {"Remove", "Cancel"},
        .default_button = 1,
        .kind = DialogKind::Warning};
    // Only index 0, "Remove", goes on. A context left with its default show_dialog answers with
    // the last button, here "Cancel", and so removes nothing.
    if (context.show_dialog(confirm) != 0)
        return;
    if (auto ran = context.run_privileged_script(ov::platform::system::udev_removal_script()); !ran) {
        setup_log()->error("Removing Wayland setup failed ({}) [{}]", summarize_setup_error(ran.error()),
                           ov::Code::Wl07);
        context.show_dialog(
            error_dialog("Removal failed", "Failed to remove Wayland configuration. You may need to manually delete " +
                                               std::string(ov::platform::system::kInputRuleFile)));
        return;
    }
    // Unlike setup, removal is not followed by an access check; the dialog asks for a restart,
    // after which the change takes full effect.
    setup_log()->info("Wayland setup removed");
    context.show_dialog({.title = "Removal complete",
                         .message = "Wayland permissions have been removed.",
                         .detail = "Please restart your computer for changes to take full effect.",
                         .buttons = {"OK"},
                         .kind = DialogKind::Info});
}

} // namespace ov::app::commands
