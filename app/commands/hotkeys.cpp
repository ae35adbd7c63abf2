/*
 * Lets the pages set, reset and capture hotkeys, and carries saved hotkey settings into the
 * running hotkey service. Setting and resetting both go through change_hotkey, which looks for a
 * clash between roles before it asks the service to change anything. Capturing diverts the
 * keyboard into a channel, and read_combination turns the key events into a hotkey text, which is
 * returned but not saved. Bad arguments are unexpected values; other results are normal replies
 * whose "outcome" tells the page what happened.
 */
#include "app/commands/hotkeys.hpp"
#include "app/command_table/command_table.hpp"

#include "core/command/arguments.hpp"
#include "core/config/settings_follower.hpp"
#include "core/log/log.hpp"
#include "hotkey/capture.hpp"
#include "hotkey/validation.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <variant>
#include <vector>

namespace ov::app::commands {

namespace {

using ov::hotkey::HotkeyRole;
using ov::hotkey::HotkeySetOutcome;
using ov::hotkey::KeyCode;

constexpr std::string_view kUnavailable = "Hotkeys are unavailable";
// read_combination skips presses of this code, so they neither join nor complete a combination.
constexpr KeyCode kFnKey = 464;

const ov::log::Logger& commands_log()
{
    static const auto logger = ov::log::get("orvane_lib::commands::hotkeys");
    return *logger;
}

// The name is what pages send, the log text opens a log line, and the conflict text is put into
// the sentence shown for a clash.
struct RoleTexts {
    std::string_view name;
    std::string_view log;
    std::string_view conflict;
};

// The order must match the numbering of HotkeyRole: texts_of uses the role as an index, and
// read_role turns an index back into a role. A swapped row would change the wrong hotkey.
constexpr std::array<RoleTexts, 4> kRoles{{
    {"recording", "Recording", "recording hotkey"},
    {"secondary", "Secondary", "second recording hotkey"},
    {"cancel", "Cancel", "cancel transcription hotkey"},
    {"repaste", "Repaste", "repaste hotkey"},
}};

// The index is not checked, so a role added to the enum needs its row above first.
const RoleTexts& texts_of(HotkeyRole role)
{
    return kRoles[static_cast<std::size_t>(role)];
}

// "recording", or {"recording": …} with the variant as its only key.
std::expected<HotkeyRole, std::string> read_role(std::string_view command, const Json& args)
{
    const ov::command::Arguments arguments(command, args);
    auto value = arguments.value("role");
    if (!value)
        return std::unexpected(value.error());
    std::optional<std::string> name;
    if (value->is_string())
        name = value->get<std::string>();
    else if (value->is_object() && value->size() == 1)
        name = value->begin().key();
    // Reached with no name for a number, a list, or an object with no key or several. In the
    // object form only the key counts; its value is ignored.
    if (!name)
        return std::unexpected(arguments.error("role", "expected a hotkey role"));
    for (std::size_t i = 0; i < kRoles.size(); ++i)
        if (kRoles[i].name == *name)
            return static_cast<HotkeyRole>(i);
    return std::unexpected(arguments.error(
        "role",
        fmt::format("unknown variant `{}`, expected one of `recording`, `secondary`, `cancel`, `repaste`", *name)));
}

// "saved" comes without an error text; the other outcomes bring one for the page.
Json set_outcome(const HotkeySetOutcome& outcome)
{
    switch (outcome.kind) {
    case HotkeySetOutcome::Kind::Saved: return Json{{"outcome", "saved"}};
    case HotkeySetOutcome::Kind::Conflict: return Json{{"outcome", "conflict"}, {"error", outcome.error}};
    case HotkeySetOutcome::Kind::Invalid: return Json{{"outcome", "invalid"}, {"error", outcome.error}};
    case HotkeySetOutcome::Kind::Unavailable: return Json{{"outcome", "unavailable"}, {"error", outcome.error}};
    }
    return Json{{"outcome", "saved"}};
}

// Used by capture_hotkey when a capture cannot be started, as opposed to one that timed out or was
// cancelled.
Json failed(std::string_view error)
{
    return Json{{"outcome", "failed"}, {"error", error}};
}

// The conflict check, then the change; a capture waiting is ended first when asked.
HotkeySetOutcome change_hotkey(ov::hotkey::HotkeyService& service, HotkeyRole role, std::string_view hotkey)
{
    // Checked before the service is asked, so a clash leaves the present hotkeys as they are. The
    // text names the other role, not the one being changed.
    if (auto other = service.find_hotkey_role_conflict(role, hotkey))
        return {HotkeySetOutcome::Kind::Conflict,
                fmt::format("This hotkey is already used for {}.", texts_of(*other).conflict)};
    auto outcome = service.set_hotkey_for_role(role, hotkey);
    if (outcome.kind == HotkeySetOutcome::Kind::Saved)
        commands_log().info("{} hotkey changed to {}", texts_of(role).log, hotkey);
    return outcome;
}

// The modifier names of the keys held, in the order captured hotkeys are written.
std::vector<std::string> modifier_parts(const std::multiset<KeyCode>& held)
{
    // Left and right keys of a kind give one name, so both Shift keys held still add a single
    // "Shift".
    const auto down = [&](KeyCode code) { return held.contains(code); };
    std::vector<std::string> parts;
    if (down(KEY_LEFTCTRL) || down(KEY_RIGHTCTRL))
        parts.emplace_back("CommandOrControl");
    if (down(KEY_LEFTSHIFT) || down(KEY_RIGHTSHIFT))
        parts.emplace_back("Shift");
    // Right Alt has its own name and wins: with both Alt keys down the result has "AltGr" and no
    // "Alt".
    if (down(KEY_RIGHTALT))
        parts.emplace_back("AltGr");
    else if (down(KEY_LEFTALT))
        parts.emplace_back("Alt");
    if (down(KEY_LEFTMETA) || down(KEY_RIGHTMETA))
        parts.emplace_back("Super");
    if (parts.size() >= 2)
        ov::hotkey::sort_captured_modifiers(parts);
    return parts;
}

// Keeps the side of a modifier that is a hotkey by itself: left Ctrl gives "LeftControl", where a
// combination would say "CommandOrControl". Codes not listed, both Meta keys among them, become
// "Super", so this must be called with modifiers only.
std::string single_modifier_name(KeyCode code)
{
    switch (code) {
    case KEY_LEFTCTRL: return "LeftControl";
    case KEY_RIGHTCTRL: return "RightControl";
    case KEY_LEFTSHIFT: return "LeftShift";
    case KEY_RIGHTSHIFT: return "RightShift";
    case KEY_LEFTALT: return "LeftAlt";
    case KEY_RIGHTALT: return "AltGr";
    default: return "Super";
    }
}

std::string join(const std::vector<std::string>& parts)
{
    return fmt::format("{}", fmt::join(parts, "+"));
}

struct Captured {
    std::string hotkey;
};
struct TimedOut {};
struct Cancelled {};
using CaptureOutcome = std::variant<Captured, TimedOut, Cancelled>;

// Reads the diverted keys until a combination is complete, the deadline passes
// or another capture takes the channel.
CaptureOutcome read_combination(ov::hotkey::CaptureChannel::Receiver& keys, std::multiset<KeyCode> held,
                                ov::hotkey::Instant deadline)
{
    // The latest combination made of modifiers alone. It has to wait, since another key may still
    // follow: after Ctrl it is "LeftControl", but pressing a named key next returns the full
    // combination at once and drops this one.
    std::optional<std::vector<std::string>> candidate;
    for (;;) {
        auto key = ov::hotkey::recv_capture_event(keys, deadline);
        if (!key) {
            // Any other error means the channel gave out before the deadline, for instance because
            // set_hotkey ended the capture.
            if (key.error() == ov::core::async::WaitError::TimedOut)
                return TimedOut{};
            return Cancelled{};
        }
        if (!key->pressed) {
            // Erasing by iterator removes a single entry. Erasing by code would remove all equal
            // ones, and a key held on two keyboards would seem released after the first. A release
            // whose press was not counted is ignored.
            if (auto it = held.find(key->code); it != held.end())
                held.erase(it);
            // The first modifier let go completes the hotkey, using the set from the last press,
            // so the order of release does not matter. A modifier held from before the capture
            // does nothing on release while there is no candidate.
            if (key->modifier && candidate)
                return Captured{join(*candidate)};
            continue;
        }
        if (key->code == kFnKey)
            continue;
        held.insert(key->code);
        auto parts = modifier_parts(held);
        // A named key ends the capture on its press, with the modifiers held at that moment or
        // with none. A key without a name stays in the held set and falls through to the modifier
        // handling.
        if (!key->modifier)
            if (auto name = ov::hotkey::key_name(key->code)) {
                parts.emplace_back(*name);
                return Captured{join(parts)};
            }
        // Happens when a key without a name is pressed and no modifier is down.
        if (parts.empty())
            continue;
        // One name can stand for two keys. Left Ctrl alone counts 1 and becomes "LeftControl";
        // both Ctrl keys count 2 and stay "CommandOrControl". Modifiers are picked out because the
        // held set may also contain keys without a name.
        const auto modifier_keys = std::ranges::count_if(held, ov::hotkey::is_modifier_key);
        if (parts.size() == 1 && modifier_keys == 1)
            candidate = std::vector{single_modifier_name(
                *std::ranges::find_if(held, [](KeyCode code) { return ov::hotkey::is_modifier_key(code); }))};
        else
            candidate = std::move(parts);
    }
}

// True for a recording or secondary hotkey that is one modifier by itself.
// "CommandOrControl+Shift" has two pieces and needs no confirmation, nor does any hotkey of the
// other two roles.
bool needs_confirmation(HotkeyRole role, std::string_view hotkey)
{
    if (role != HotkeyRole::Recording && role != HotkeyRole::Secondary)
        return false;
    const auto pieces = ov::hotkey::split_hotkey_pieces(hotkey);
    return pieces.size() == 1 && ov::hotkey::is_modifier_name(pieces.front());
}

} // namespace

ov::hotkey::HotkeySettings service_hotkey_settings(const HotkeySettings& settings)
{
    // An empty secondary hotkey means none is set and is passed as no value; the other texts go
    // through as they are, even if empty.
    return {
        .hotkey = settings.hotkey,
        .secondary = settings.secondaryHotkey.empty() ? std::nullopt : std::optional(settings.secondaryHotkey),
        .cancel = settings.cancelTranscriptionHotkey,
        .repaste = settings.repasteTranscriptionHotkey,
        .toggle = settings.toggleRecordingHotkey,
    };
}

void apply_hotkey_settings(ov::hotkey::HotkeyService& service, const ov::core::UserConfig& user)
{
    service.apply_settings(service_hotkey_settings(hotkey_settings(user)));
}

void follow_hotkey_settings(ov::core::async::Runtime& runtime, const ov::core::ConfigManager& settings,
                            const std::shared_ptr<ov::hotkey::HotkeyService>& service)
{
    // The service is held weakly, so following the settings does not keep it alive once its owners
    // have let it go.
    ov::core::follow_settings(runtime, settings, ov::core::SettingsTopic::Hotkeys,
                              std::weak_ptr<ov::hotkey::HotkeyService>(service),
                              [](ov::hotkey::HotkeyService& service, const ov::core::SettingsChange& change) {
                                  apply_hotkey_settings(service, *change.user);
                              });
}

// Needs no hotkey service, so labels can be shown even where hotkeys are unavailable.
CommandResult format_hotkey(const Json& args)
{
    auto hotkey = ov::command::Arguments("format_hotkey", args).text("hotkey");
    if (!hotkey)
        return std::unexpected(hotkey.error());
    return Json(ov::hotkey::hotkey_display_label(*hotkey));
}

CommandResult set_hotkey(const HotkeyCommandContext& context, const Json& args)
{
    // Both arguments are read before the service is touched, so a bad request does not end a
    // capture in progress.
    auto role = read_role("set_hotkey", args);
    if (!role)
        return std::unexpected(role.error());
    auto hotkey = ov::command::Arguments("set_hotkey", args).text("hotkey");
    if (!hotkey)
        return std::unexpected(hotkey.error());
    auto service = context.service();
    if (!service)
        return set_outcome({HotkeySetOutcome::Kind::Unavailable, std::string(kUnavailable)});
    // A capture waiting for keys ends as cancelled before anything changes.
    if (auto backend = service->current_backend())
        backend->bindings->end_capture();
    return set_outcome(change_hotkey(*service, *role, *hotkey));
}

// Resets the recording hotkey alone. The clash check applies here too: if another role already
// uses the default, the reply is "conflict" and nothing changes.
CommandResult reset_hotkey_to_default(const HotkeyCommandContext& context, const Json&)
{
    auto service = context.service();
    if (!service)
        return set_outcome({HotkeySetOutcome::Kind::Unavailable, std::string(kUnavailable)});
    return set_outcome(change_hotkey(*service, HotkeyRole::Recording, ov::hotkey::kDefaultRecordingHotkey));
}

// Waits for the service, diverts the keys, reads one combination and gives the keys back. The role
// does not affect what is captured, just whether the page is told to ask for confirmation.
CommandResult capture_hotkey(const HotkeyCommandContext& context, const Json& args)
{
    auto role = read_role("capture_hotkey", args);
    if (!role)
        return std::unexpected(role.error());
    auto service = context.service();
    if (!service)
        return failed(kUnavailable);
    // One deadline covers both the wait for the service and the reading of keys: with a limit of
    // 10 seconds, a start that took 3 would leave 7 for the user. The steady clock keeps it
    // unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + context.capture_limit;
    service->wait_started_until(deadline);
    auto backend = service->acquire_backend(false);
    if (!backend) {
        // An error without content is reported as the time running out; one with content gives the
        // reason for the failure.
        if (!backend.error())
            return Json{{"outcome", "timedOut"}};
        return failed(service->prefers_wayland() ? std::string(ov::hotkey::kWaylandUnavailable)
                                                 : backend.error()->text);
    }
    service->controller().reset();
    auto& handler = service->handler();
    // This backend cannot capture, so the call fails before a channel is made. The handler's flags
    // are cleared first, to go with the controller reset above.
    if ((*backend)->kind == ov::hotkey::HotkeyBackendKind::Portal) {
        handler.set_hotkey_held(false);
        handler.set_stop_after_start(false);
        return failed(ov::hotkey::to_string(ov::hotkey::HotkeyError::unsupported(
            "hotkey capture", std::string(ov::hotkey::backend_name(ov::hotkey::HotkeyBackendKind::Portal)))));
    }

    // The bindings take over the sending end; this function keeps the receiving end and reads from
    // it.
    auto [sender, keys] = ov::hotkey::CaptureChannel::channel();
    auto& bindings = *(*backend)->bindings;
    const auto start = bindings.begin_capture(std::move(sender));
    // Modifiers already down had their press before the capture began, so they are put in from the
    // start. With Ctrl held beforehand, pressing A still gives a combination with Ctrl.
    const auto outcome = read_combination(
        keys, std::multiset<KeyCode>(start.held_modifiers.begin(), start.held_modifiers.end()), deadline);
    // Passing the generation ties this call to the capture begun above, so a newer one that has
    // taken the channel is not the one meant.
    bindings.end_capture(start.generation);
    // Key releases during the capture went to the channel, so the handler may have missed them.
    // Without clearing, a hotkey could still count as held.
    handler.set_hotkey_held(false);
    handler.set_stop_after_start(false);

    // Nothing is stored here; the page has to send the text back through set_hotkey to make it the
    // hotkey.
    if (const auto* captured = std::get_if<Captured>(&outcome))
        return Json{{"outcome", "captured"},
                    {"hotkey", captured->hotkey},
                    {"needsConfirmation", needs_confirmation(*role, captured->hotkey)}};
    if (std::holds_alternative<TimedOut>(outcome))
        return Json{{"outcome", "timedOut"}};
    return Json{{"outcome", "cancelled"}};
}

void register_commands(command_table::CommandTable& table, const HotkeyCommandContext& context)
{
    // Formatting just turns text into text and can answer at once, while a capture may hold its
    // thread until the deadline and so belongs with the blocking commands.
    table.add_sync("format_hotkey", format_hotkey);
    table.add_blocking_each(context, {
                                         {"set_hotkey", set_hotkey},
                                         {"reset_hotkey_to_default", reset_hotkey_to_default},
                                         {"capture_hotkey", capture_hotkey},
                                     });
}

} // namespace ov::app::commands
