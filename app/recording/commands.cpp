#include "app/recording/commands.hpp"
#include "app/command_table/command_table.hpp"

#include "app/recording/controller.hpp"
#include "app/recording/processing/language_prompt.hpp"
#include "core/async/workers.hpp"
#include "core/command/arguments.hpp"

#include <thread>

namespace ov::app::recording {

CommandResult start_recording(RecordingController& controller, const Json&)
{
    const bool started = controller.begin_recording();
    controller.tracker().hotkeys().next_dictation();
    return started;
}

CommandResult stop_recording(RecordingController& controller, const Json&)
{
    return controller.end_recording();
}

CommandResult cancel_recording(RecordingController& controller, const Json&)
{
    controller.cancel_recording_or_processing("the indicator's cancel button");
    return nullptr;
}

CommandResult language_confirm_select(const std::shared_ptr<LanguagePrompts>& prompts, const Scheduler& background,
                                      const Json& args)
{
    const ov::command::Arguments arguments("language_confirm_select", args);
    auto session = arguments.optional_text("sessionId");
    if (!session)
        return std::unexpected(session.error());
    auto language = arguments.text("language");
    if (!language)
        return std::unexpected(language.error());
    if (language->empty())
        return std::unexpected(std::string("Missing language"));
    background(std::chrono::milliseconds(0), [prompts, session = std::move(*session), language = std::move(*language)] {
        prompts->on_language_confirm_select(session, language);
    });
    return nullptr;
}

CommandResult language_confirm_dismiss(LanguagePrompts& prompts, const Json& args)
{
    auto session = ov::command::Arguments("language_confirm_dismiss", args).optional_text("sessionId");
    if (!session)
        return std::unexpected(session.error());
    prompts.on_language_confirm_dismiss(std::move(*session));
    return nullptr;
}

CommandResult set_first_run_capture_state(RecordingController& controller, const Json& args)
{
    auto active = ov::command::Arguments("set_first_run_capture_state", args).boolean("active");
    if (!active)
        return std::unexpected(active.error());
    if (!*active)
        controller.cancel_recording_or_processing("first-run capture ending");
    controller.first_run_capture_active()->exchange(*active);
    return nullptr;
}

CommandResult allow_hotkey_prompt(const FirstRunHooks& hooks, const Json&)
{
    // The page asks as it shows its step; the prompts wait a moment for it to settle.
    std::this_thread::sleep_for(hooks.prompt_delay);
    hooks.allow_deferred_hotkey_prompts();
    return nullptr;
}

CommandResult allow_shortcut_prompt(const FirstRunHooks& hooks, const Json&)
{
    hooks.wayland_setup_check();
    ov::core::async::process_workers().start("ov-shortcut-prompt", [hooks] {
        hooks.request_keyboard_portal();
        hooks.allow_deferred_hotkey_prompts();
    });
    return nullptr;
}

CommandResult reveal_first_run_window(const FirstRunHooks& hooks, const Json&)
{
    hooks.show_main_window();
    return nullptr;
}

void register_commands(command_table::CommandTable& table, RecordingCommandContext context)
{
    struct ControllerCommand {
        command_table::CommandName name;
        CommandResult (*command)(RecordingController&, const Json&);
    };
    for (const auto& [name, command] : {
             ControllerCommand{"start_recording", start_recording},
             ControllerCommand{"stop_recording", stop_recording},
             ControllerCommand{"cancel_recording", cancel_recording},
             ControllerCommand{"set_first_run_capture_state", set_first_run_capture_state},
         })
        table.add_blocking(
            name, [command, controller = context.controller](const Json& args) { return command(controller(), args); });
    table.add_blocking("language_confirm_select",
                       [prompts = context.language_prompts, background = runtime_scheduler(table.runtime())](
                           const Json& args) { return language_confirm_select(prompts(), background, args); });
    table.add_blocking("language_confirm_dismiss", [prompts = context.language_prompts](const Json& args) {
        return language_confirm_dismiss(*prompts(), args);
    });
    table.add_blocking_each(context.first_run, {
                                                   {"allow_hotkey_prompt", allow_hotkey_prompt},
                                                   {"allow_shortcut_prompt", allow_shortcut_prompt},
                                                   {"reveal_first_run_window", reveal_first_run_window},
                                               });
}

} // namespace ov::app::recording
