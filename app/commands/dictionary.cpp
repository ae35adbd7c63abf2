/*
 * Serves the dictionary page from the settings held in the context. Upsert and remove hand the
 * edit to the settings, call announce_change if something was really changed, and answer with the
 * dictionary as it then stands, whether or not the edit succeeded. The trial of an entry works on
 * a temporary copy of the list, which it compiles and runs without storing or announcing anything.
 * Missing arguments are returned as unexpected values, while unusable contents become a normal
 * reply with success false.
 */
#include "app/commands/dictionary.hpp"
#include "app/command_table/command_table.hpp"

#include "backend/transcription/result.hpp"
#include "core/command/arguments.hpp"
#include "core/config/policy.hpp"
#include "core/config/settings_reader.hpp"
#include "core/config/user_config_json.hpp"
#include "core/dictionary/builtin.hpp"
#include "core/dictionary/engine.hpp"
#include "core/text/trim.hpp"

namespace ov::app::commands {

namespace {

using ov::command::Arguments;

constexpr const char* kInvalidPayload = "Invalid entry payload";
constexpr const char* kInvalidId = "Invalid entry id";

// Reads the settings anew at each call, so a reply built after an edit already shows it.
Json current_dictionary(const SettingsContext& context)
{
    return ov::core::serialize_dictionary_section(context.settings->get_dictionary_settings());
}

// Only a saved change reaches the web service and the page.
void announce_change(const SettingsContext& context)
{
    context.schedule_preferences_upload();
    // Because the dictionary is read again here, this has to run after the edit was stored.
    context.emit_to_main("dictionary-updated", current_dictionary(context));
}

// A normal reply, not an unexpected value. It carries no "dictionary" key, unlike the replies
// given once an edit was tried.
Json failure(const char* reason) { return Json{{"success", false}, {"error", reason}}; }

// On a value that is not an object, find gives end(), so the answer is false and nothing is
// thrown.
bool has_string(const Json& value, const char* key)
{
    const auto it = value.find(key);
    return it != value.end() && it->is_string();
}

} // namespace

CommandResult dictionary_get(const SettingsContext& context, const Json&) { return current_dictionary(context); }

CommandResult dictionary_upsert(const SettingsContext& context, const Json& args)
{
    auto entry = Arguments("dictionary_upsert", args).value("entry");
    if (!entry)
        return std::unexpected(entry.error());
    // An entry that is there but is a string or a list ends here, before the settings see it.
    if (!entry->is_object())
        return failure(kInvalidPayload);
    // The manager takes a failed save back, so "not stored" leaves memory and file as they were.
    const auto stored = context.settings->upsert_dictionary_entry(*entry);
    if (stored)
        announce_change(context);
    // The entry in the reply is the one the settings handed back, not the page's input. After a
    // failed save it is null, and the dictionary beside it is the unchanged one.
    return Json{{"success", stored.has_value()},
                {"entry", stored ? ov::core::serialize_dictionary_entry(*stored) : Json(nullptr)},
                {"dictionary", current_dictionary(context)}};
}

CommandResult dictionary_remove(const SettingsContext& context, const Json& args)
{
    auto id = Arguments("dictionary_remove", args).text("entryId");
    if (!id)
        return std::unexpected(id.error());
    // Trimming serves this test alone: an id of nothing but spaces is refused, while " a " goes on
    // with its spaces.
    if (ov::text::trim_unicode_space(*id).empty())
        return failure(kInvalidId);
    // Compared as received, untrimmed; an id no entry has changes nothing.
    const bool removed = context.settings->remove_dictionary_entry(*id);
    if (removed)
        announce_change(context);
    return Json{{"success", removed}, {"dictionary", current_dictionary(context)}};
}

CommandResult dictionary_test(const SettingsContext& context, const Json& args)
{
    auto value = Arguments("dictionary_test", args).value("entry");
    if (!value)
        return std::unexpected(value.error());
    bool will_trigger = false;
    // A half-filled entry answers willTrigger false and not an error, so the page can ask while
    // the user is still typing.
    if (value->is_object() && has_string(*value, "incorrect") && has_string(*value, "correction")) {
        if (auto tested = ov::core::read_dictionary_entry(*value)) {
            // The entry being edited is tried in its edited form, in its own place at the end.
            auto entries = ov::core::next_entry_except_id(context.settings->get_dictionary_settings().entries,
                                                          tested->id);
            entries.push_back(*tested);
            // The other entries and the built-in ones are compiled too, so the answer reflects how
            // the edited entry behaves among them and not on its own.
            const auto compiled = ov::core::dictionary::compile_dictionary(
                ov::core::dictionary::builtin_dictionary_entries(std::move(entries)));
            const std::string output = ov::core::dictionary::apply_compiled_dictionary(compiled, tested->incorrect);
            const std::string expected = ov::core::dictionary::unescape_replacement(tested->correction);
            // For "teh" corrected to "the", the entry fires if the output contains "the". The
            // empty case is excluded first because an empty string is found in any text and would
            // always count as a hit. The correction is unescaped before comparing, as its written
            // form may differ from the text it produces.
            will_trigger = !expected.empty() && output.find(expected) != std::string::npos;
        }
    }
    return Json{{"willTrigger", will_trigger}};
}

void register_commands(command_table::CommandTable& table, const DictionaryContext& context)
{
    // The handlers take the SettingsContext inside, so that member is passed and not the
    // DictionaryContext around it.
    table.add_blocking_each(context.settings, {
                                                  {"dictionary_get", dictionary_get},
                                                  {"dictionary_upsert", dictionary_upsert},
                                                  {"dictionary_remove", dictionary_remove},
                                                  {"dictionary_test", dictionary_test},
                                              });
}

} // namespace ov::app::commands
