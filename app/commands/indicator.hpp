#pragma once

// The indicator page's commands. Those that only concern the indicator post a
// task to its thread and answer at once; the others change the settings and
// the learned corrections under their own locks.

#include "app/commands/suggestion_learning.hpp"
#include "app/indicator/state.hpp"
#include "core/config/manager.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace ov::app::command_table {
class CommandTable;
}

namespace ov::app::commands {

using Json = nlohmann::ordered_json;
using IndicatorCommandResult = std::expected<Json, std::string>;

// The answer of an accepted suggestion whose dictionary entry could not be saved.
inline constexpr std::string_view kSuggestionNotSaved = "The word could not be added to the dictionary.";

struct IndicatorCommandContext {
    std::function<void(indicator::IndicatorTask)> post{};
    std::shared_ptr<ov::core::ConfigManager> settings{};
    std::function<void(std::string_view name, Json payload)> emit_main = [](std::string_view, Json) {};
    std::shared_ptr<SuggestionLearning> learning = std::make_shared<SuggestionLearning>();
};

IndicatorCommandResult indicator_ready(const IndicatorCommandContext& context, const Json& args);
IndicatorCommandResult visual_state_painted(const IndicatorCommandContext& context, const Json& args); // {sessionId}
IndicatorCommandResult indicator_resize_painted(const IndicatorCommandContext& context,
                                                const Json& args); // {width, height}
IndicatorCommandResult set_interactive_regions(const IndicatorCommandContext& context, const Json& args); // {regions}
IndicatorCommandResult dismiss_magic_format(const IndicatorCommandContext& context, const Json& args);    // {sessionId}
IndicatorCommandResult always_type_in_app(const IndicatorCommandContext& context,
                                          const Json& args); // {sessionId, targetId}
IndicatorCommandResult set_magic_format_diff_expanded_default(const IndicatorCommandContext& context,
                                                              const Json& args); // {expanded}
IndicatorCommandResult dictionary_suggestion_accept(const IndicatorCommandContext& context, const Json& args);
IndicatorCommandResult dictionary_suggestion_dismiss(const IndicatorCommandContext& context, const Json& args);

// Those that post to the indicator answer at once; those that store run on the blocking pool.
void register_commands(command_table::CommandTable& table, const IndicatorCommandContext& context);

} // namespace ov::app::commands
