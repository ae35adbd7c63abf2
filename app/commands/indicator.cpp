/*
 * Turns the indicator page's JSON commands into work in two places: tasks posted to the indicator,
 * which are handed its IndicatorState, and changes to the settings store or the learned
 * corrections. Handlers that take arguments check them first, so a bad request is answered with
 * its error text before anything is posted or stored. Success is JSON null, which for a posted
 * task means only that it was handed over, not that it has run. The two suggestion commands share
 * one path that hides the suggestion, takes the queued pair and stops the observation; they differ
 * in how they then settle the pair.
 */
#include "app/commands/indicator.hpp"
#include "app/command_table/command_table.hpp"

#include "app/indicator/operations.hpp"
#include "app/indicator/showing.hpp"
#include "app/indicator/page_link.hpp"
#include "app/indicator/regions.hpp"
#include "app/indicator/reveal.hpp"
#include "app/indicator/window_control.hpp"
#include "core/command/arguments.hpp"
#include "core/config/user_config_json.hpp"

namespace ov::app::commands {

namespace {

using ov::command::Arguments;

void post_hide(const IndicatorCommandContext& context, std::optional<std::string> session, std::string_view reason)
{
    // The task owns its session and its reason, because it may run after the command has returned;
    // a captured string_view could dangle by then.
    context.post([session = std::move(session), reason = std::string(reason)](indicator::IndicatorState& s) {
        indicator::hide_indicator_if_current(s, session, reason);
    });
}

// Reads one element of the page's list into a Region, or gives the error of the first check that
// fails. An element that is no object has no fields to name, so it is reported against the list
// itself, through the outer arguments.
std::expected<indicator::Region, std::string> read_region(const Json& value, const Arguments& args)
{
    if (!value.is_object())
        return std::unexpected(args.error("regions", "a region is not an object"));
    const Arguments region("set_interactive_regions", value);
    auto id = region.text("id");
    auto x = region.number("x");
    auto y = region.number("y");
    auto width = region.number("width");
    auto height = region.number("height");
    // The numbers are checked before the id and in this order: if both id and y are missing, the
    // reply is the error for y. Only after both checks may the five results be dereferenced below.
    for (const auto* failed : {&x, &y, &width, &height})
        if (!*failed)
            return std::unexpected(failed->error());
    if (!id)
        return std::unexpected(id.error());
    return indicator::Region{.id = *id, .x = *x, .y = *y, .width = *width, .height = *height};
}

// Shared body for a command whose whole effect is a hide: `command` is the name under which the
// arguments are read, `reason` travels with the hide.
IndicatorCommandResult session_hide(const IndicatorCommandContext& context, const Json& args, std::string_view command,
                                    std::string_view reason)
{
    auto session = Arguments(command, args).optional_text("sessionId");
    if (!session)
        return std::unexpected(session.error());
    post_hide(context, std::move(*session), reason);
    return nullptr;
}

// What differs between accepting and dismissing a suggestion. The views own nothing; both callers
// fill them with string literals, which outlive the call.
struct SuggestionAnswer {
    std::string_view command;
    std::string_view hide_reason;
    std::string_view stop_reason;
};

// Either answer hides the suggestion of its session, ends the observation and
// answers whatever suggestion is queued now, shown or not. The pair is taken
// as answered before the observation is told to end, so its last pass does
// not record it again.
std::expected<std::optional<indicator::WordSubstitution>, std::string>
answer_suggestion(const IndicatorCommandContext& context, const Json& args, const SuggestionAnswer& answer)
{
    // Read before the steps with effects, so a malformed session neither hides the suggestion nor
    // stops the observation.
    auto session = Arguments(answer.command, args).optional_text("sessionId");
    if (!session)
        return std::unexpected(session.error());
    post_hide(context, std::move(*session), answer.hide_reason);
    auto queued = context.learning->queued_answer();
    context.learning->stop_observation(answer.stop_reason);
    return queued;
}

} // namespace

// Needs no arguments. The flush goes through a task because the command itself has no access to
// the IndicatorState.
IndicatorCommandResult indicator_ready(const IndicatorCommandContext& context, const Json&)
{
    context.post([](indicator::IndicatorState& s) { indicator::flush_indicator_queue(s); });
    return nullptr;
}

IndicatorCommandResult visual_state_painted(const IndicatorCommandContext& context, const Json& args)
{
    auto session = Arguments("visual_state_painted", args).optional_text("sessionId");
    if (!session)
        return std::unexpected(session.error());
    // The session is moved into the task as an optional, so a request without one still reaches
    // the indicator, which gets the empty value.
    context.post([session = std::move(*session)](indicator::IndicatorState& s) {
        indicator::on_visual_state_painted(s, session);
    });
    return nullptr;
}

// Both sizes must be readable before the task is posted, so the indicator never gets a width
// without its height. With both bad, the error for the width is the answer.
IndicatorCommandResult indicator_resize_painted(const IndicatorCommandContext& context, const Json& args)
{
    const Arguments arguments("indicator_resize_painted", args);
    auto width = arguments.number("width");
    if (!width)
        return std::unexpected(width.error());
    auto height = arguments.number("height");
    if (!height)
        return std::unexpected(height.error());
    context.post([width = *width, height = *height](indicator::IndicatorState& s) {
        indicator::on_indicator_resize_painted(s, width, height);
    });
    return nullptr;
}

IndicatorCommandResult set_interactive_regions(const IndicatorCommandContext& context, const Json& args)
{
    const Arguments arguments("set_interactive_regions", args);
    auto list = arguments.value("regions");
    if (!list)
        return std::unexpected(list.error());
    if (!list->is_array())
        return std::unexpected(arguments.error("regions", "expected an array"));
    // The list is completed before it is posted, so one bad region rejects the whole request and
    // the regions from an earlier call stay in force. An empty array is valid and posts an empty
    // list.
    std::vector<indicator::Region> regions;
    for (const auto& value : *list) {
        auto region = read_region(value, arguments);
        if (!region)
            return std::unexpected(region.error());
        regions.push_back(std::move(*region));
    }
    // The lambda is mutable so that the captured vector can be moved out; that leaves the task
    // without its regions, so it is good for one run.
    context.post([regions = std::move(regions)](indicator::IndicatorState& s) mutable {
        indicator::set_page_regions(s, std::move(regions));
    });
    return nullptr;
}

IndicatorCommandResult dismiss_magic_format(const IndicatorCommandContext& context, const Json& args)
{
    return session_hide(context, args, "dismiss_magic_format", "renderer-dismiss");
}

IndicatorCommandResult always_type_in_app(const IndicatorCommandContext& context, const Json& args)
{
    const Arguments arguments("always_type_in_app", args);
    auto session = arguments.optional_text("sessionId");
    if (!session)
        return std::unexpected(session.error());
    // Both arguments are read before the hide is posted, so a request without a target leaves the
    // indicator as it is.
    auto target = arguments.text("targetId");
    if (!target)
        return std::unexpected(target.error());
    post_hide(context, std::move(*session), "insertion-failure-action");
    // The hide is already posted and does not depend on the outcome here. Only a successful change
    // is announced and reported to the main page; otherwise the answer is still null.
    if (context.settings->set_app_paste_mode(*target, ov::core::InsertionMode::Type)) {
        context.settings->announce({ov::core::SettingsTopic::Upload});
        context.emit_main("paste-preferences-updated", nullptr);
    }
    return nullptr;
}

IndicatorCommandResult set_magic_format_diff_expanded_default(const IndicatorCommandContext& context, const Json& args)
{
    auto expanded = Arguments("set_magic_format_diff_expanded_default", args).boolean("expanded");
    if (!expanded)
        return std::unexpected(expanded.error());
    // Posted before the setting is stored, so the card changes size without waiting for the save
    // and keeps that size even if the save fails.
    context.post(
        [expanded = *expanded](indicator::IndicatorState& s) { indicator::resize_formatted_card(s, expanded); });
    // Stores the choice as the default for later cards; the announcement follows only if the
    // update reports success.
    const bool stored = context.settings->update(
        [expanded = *expanded](ov::core::UserConfig& user, ov::core::SyncState&) {
            user.indicator.magicFormatterDiffExpanded = expanded;
        },
        ov::core::SaveMode::ChangeOnly);
    if (stored)
        context.settings->announce({ov::core::SettingsTopic::Upload});
    return nullptr;
}

// The result has three outcomes: an error for bad arguments, an empty optional when no suggestion
// was queued, and otherwise the pair. Hence the double dereference further down, once for the
// expected and once for the optional.
IndicatorCommandResult dictionary_suggestion_accept(const IndicatorCommandContext& context, const Json& args)
{
    auto suggestion = answer_suggestion(context, args,
                                        {.command = "dictionary_suggestion_accept",
                                         .hide_reason = "dictionary-suggestion-accepted",
                                         .stop_reason = "suggestion_accepted"});
    if (!suggestion)
        return std::unexpected(suggestion.error());
    // Nothing was queued, for instance because the suggestion was answered before: the hide and
    // the stop have still taken place, and this counts as success.
    if (!*suggestion)
        return nullptr;
    // For an original "teh" corrected to "the", the entry has "teh" as incorrect and "the" as
    // correction, matched as a word and without regard to case.
    const Json entry{{"incorrect", (*suggestion)->original},
                     {"correction", (*suggestion)->corrected},
                     {"matchMode", "word"},
                     {"caseSensitive", false}};
    // The pair stays learned and queued until the entry is stored, so a failed
    // save loses nothing.
    if (!context.settings->upsert_dictionary_entry(entry))
        return std::unexpected(std::string(kSuggestionNotSaved));
    // The flag tells the two answers apart: false here after an accept, true after a dismiss.
    context.learning->settle_suggestion(**suggestion, false);
    context.settings->announce({ov::core::SettingsTopic::Upload});
    // The section is read back from the settings after the save, so the main page gets the whole
    // dictionary including the new entry.
    context.emit_main("dictionary-updated",
                      ov::core::serialize_dictionary_section(context.settings->get_dictionary_settings()));
    return nullptr;
}

IndicatorCommandResult dictionary_suggestion_dismiss(const IndicatorCommandContext& context, const Json& args)
{
    auto suggestion = answer_suggestion(context, args,
                                        {.command = "dictionary_suggestion_dismiss",
                                         .hide_reason = "dictionary-suggestion-dismissed",
                                         .stop_reason = "suggestion_dismissed"});
    if (!suggestion)
        return std::unexpected(suggestion.error());
    // A dismissal touches no settings, so there is nothing to announce; with no queued pair there
    // is nothing to settle either.
    if (*suggestion)
        context.learning->settle_suggestion(**suggestion, true);
    return nullptr;
}

void register_commands(command_table::CommandTable& table, const IndicatorCommandContext& context)
{
    // These only parse and post, so they can run synchronously. Each name repeats the one its
    // handler gives to Arguments; change both together.
    table.add_sync_each(context, {
                                     {"indicator_ready", indicator_ready},
                                     {"visual_state_painted", visual_state_painted},
                                     {"indicator_resize_painted", indicator_resize_painted},
                                     {"set_interactive_regions", set_interactive_regions},
                                     {"dismiss_magic_format", dismiss_magic_format},
                                 });
    // These call into the settings or the learned corrections, which may wait for a lock or a
    // save. The dismissal belongs here too, since it stops the observation and settles the pair.
    table.add_blocking_each(context,
                            {
                                {"always_type_in_app", always_type_in_app},
                                {"set_magic_format_diff_expanded_default", set_magic_format_diff_expanded_default},
                                {"dictionary_suggestion_accept", dictionary_suggestion_accept},
                                {"dictionary_suggestion_dismiss", dictionary_suggestion_dismiss},
                            });
}

} // namespace ov::app::commands
