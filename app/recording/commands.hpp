#pragma once

// The recording commands of the pages, as plain functions over JSON. Each
// blocks (a whole take, a hook run, a wait) and belongs on the blocking pool.

#include "app/recording/delayed_call.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace ov::app {
class RecordingController;
}

namespace ov::app::command_table {
class CommandTable;
}

namespace ov::app::recording {

class LanguagePrompts;
using ov::app::RecordingController;

using Json = nlohmann::ordered_json;
using CommandResult = std::expected<Json, std::string>;

// true when a take was established.
CommandResult start_recording(RecordingController& controller, const Json& args);
// true when the stopped take's transcript was delivered.
CommandResult stop_recording(RecordingController& controller, const Json& args);
// The indicator's cancel button: ends the take or its processing; null.
CommandResult cancel_recording(RecordingController& controller, const Json& args);
// {active}: ending the capture mode cancels what is recording or processing first.
CommandResult set_first_run_capture_state(RecordingController& controller, const Json& args);

// The indicator page's answers to the language question: {sessionId?, language} and {sessionId?}.
// A selection re-transcribes the take in the background; the page is answered at once.
CommandResult language_confirm_select(const std::shared_ptr<LanguagePrompts>& prompts, const Scheduler& background,
                                      const Json& args);
CommandResult language_confirm_dismiss(LanguagePrompts& prompts, const Json& args);

// What the first-run prompt commands reach; a subsystem that is absent leaves its do-nothing default.
struct FirstRunHooks {
    std::function<void()> allow_deferred_hotkey_prompts = [] {};
    std::function<void()> wayland_setup_check = [] {};      // waited for
    std::function<void()> request_keyboard_portal = [] {};  // its result is not used
    std::function<void()> show_main_window = [] {};
    std::chrono::milliseconds prompt_delay{1000};
};

CommandResult allow_hotkey_prompt(const FirstRunHooks& hooks, const Json& args);
CommandResult allow_shortcut_prompt(const FirstRunHooks& hooks, const Json& args);
CommandResult reveal_first_run_window(const FirstRunHooks& hooks, const Json& args);

// What the recording commands reach. The controller and the language question
// are set up after the commands are registered, so each is asked for when a
// command runs.
struct RecordingCommandContext {
    std::function<RecordingController&()> controller;
    std::function<std::shared_ptr<LanguagePrompts>()> language_prompts;
    FirstRunHooks first_run{};
};

// All on the blocking pool: a take, a hook run or a wait.
void register_commands(command_table::CommandTable& table, RecordingCommandContext context);

} // namespace ov::app::recording
