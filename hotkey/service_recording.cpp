// The recording and second recording hotkeys: registration with the defaults
// as fallback, and the release that every role shares.

#include "hotkey/service.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "hotkey/service_logs.hpp"
#include "hotkey/validation.hpp"

#include <fmt/format.h>

#include <array>

namespace ov::hotkey {

using detail::recording_log;
using detail::service_log;

namespace {

// Tried from first to last when the configured recording hotkey fails; the first that registers
// wins.
constexpr std::array<std::string_view, 3> kDefaultHotkeys{"CommandOrControl+Space", "F8",
                                                          "CommandOrControl+Shift+Space"};

// Any role other than Secondary gets the recording label, and grab_role below maps the same way.
// Both are meant for the two recording roles alone.
std::string_view role_label(HotkeyRole role)
{
    return role == HotkeyRole::Secondary ? "Second recording hotkey" : "Recording hotkey";
}

GrabRole grab_role(HotkeyRole role)
{
    return role == HotkeyRole::Secondary ? GrabRole::Secondary : GrabRole::Recording;
}

} // namespace

// Undoes just what the registration records: backend parts if registered is set, the exclusive
// claim if grab is set. The id is passed in because the backend, the desktop and the session know
// the hotkey by it.
void HotkeyService::release_registration(HotkeyRegistration registration, std::uint32_t id)
{
    if (registration.registered)
        if (auto backend = current_backend()) {
            if (backend->desktop)
                backend->desktop->release(id);
            // A session that fails to release is only logged; the binding is still removed below,
            // and the slot is already empty.
            if (backend->session)
                if (auto released = backend->session->release(id); !released)
                    service_log().warn("Could not release hotkey {} ({}) [{}]", registration.text,
                                       reason_text(refusal_reason(released.error())), ov::Code::Hk04);
            backend->bindings->remove(id);
        }
    if (grabber_ && registration.grab)
        swallow_.remove(registration.grab->first, registration.grab->second);
}

// The slot is emptied before the release begins, so an empty slot makes this a no-op and a second
// call releases nothing twice. Callers hold registration_mutex_.
void HotkeyService::release_slot(Registrations& state, HotkeyRole role)
{
    auto& slot = state.slots[static_cast<std::size_t>(role)];
    if (auto held = std::exchange(slot, std::nullopt))
        release_registration(std::move(*held), registration_id(role));
}

// Fills the slot of a recording role, or returns why it could not. The caller holds
// registration_mutex_ and decides what follows a failure: replace_hotkey_with_rollback restores
// the previous text, register_recording_hotkeys turns to the defaults.
std::expected<void, Refusal> HotkeyService::register_recording_hotkey(Registrations& state, HotkeyRole role,
                                                                      std::string_view text)
{
    if (auto refused = refuse_accelerator(text))
        return std::unexpected(std::move(*refused));
    auto accelerator = parse_accelerator(text);
    if (!accelerator)
        return std::unexpected(refusal_of(accelerator.error()));
    // Old and new hotkey share the id of the role, so the old one goes first. A text refused above
    // leaves the slot as it was, whereas a failure from here on leaves it empty.
    release_slot(state, role);
    const auto id = registration_id(role);

    HotkeyRegistration registration{.text = std::string(text)};
    bool exclusive = false;
    if (prefers_wayland_) {
        auto backend = acquire_backend(true);
        if (!backend)
            return std::unexpected(no_monitoring());
        if (auto bound = add_binding(**backend, id, *accelerator, true); !bound)
            return std::unexpected(
                Refusal{refusal_reason(bound.error()),
                        fmt::format("Failed to register Wayland hotkey: {}", to_string(bound.error()))});
        // Set as soon as the binding stands, so that a later release also reaches the desktop and
        // the session.
        registration.registered = true;
        // A desktop that will not take the combination leaves it listen-only; the hotkey still works.
        if (const auto& desktop = (*backend)->desktop)
            exclusive = desktop->bind(id, *accelerator);
    } else {
        if (grabber_) {
            if (auto key = to_grab_key(*accelerator, false)) {
                // The exclusive claim is optional for recording hotkeys. Without it the
                // registration goes on, and the key also reaches the focused application.
                const auto added = swallow_.add(grab_role(role), *key);
                if (std::holds_alternative<SwallowAdded>(added)) {
                    registration.grab.emplace(grab_role(role), *key);
                } else {
                    recording_log().info("{}: exclusive use unavailable; key also reaches the focused app", text);
                    // Only a key taken elsewhere counts as a clash; other failures of the claim
                    // leave the flag false. add_clash_notice later passes it on.
                    registration.clash = std::holds_alternative<SwallowTaken>(added);
                }
            }
        }
        auto backend = acquire_backend(true);
        if (backend) {
            if (auto bound = add_binding(**backend, id, *accelerator, true); !bound) {
                // The claim has to be given back here: the registration is dropped without
                // reaching a slot, so release_slot would never find it.
                if (registration.grab)
                    swallow_.remove(registration.grab->first, registration.grab->second);
                return std::unexpected(refusal_of(bound.error()));
            }
            // Three outcomes are possible from here. With a backend the hotkey is bound, with or
            // without a claim. With no backend but a claim it is kept, registered staying false.
            // With neither, registration fails, and there is nothing to undo.
            registration.registered = true;
        } else if (!registration.grab) {
            const auto failure = backend.error().value_or(no_monitoring());
            return std::unexpected(
                Refusal{failure.reason,
                        fmt::format("Hotkey registration failed: {}. Please restart the application.", failure.text)});
        }
        exclusive = registration.grab.has_value();
    }
    recording_log().info("{} set: {} ({}, {})", role_label(role), text, controller_->toggle_mode() ? "toggle" : "hold",
                         exclusive ? "exclusive" : "listen-only");
    state.slots[static_cast<std::size_t>(role)] = std::move(registration);
    return {};
}

// Called after the recording slot has been settled, since the comparison needs its final content.
void HotkeyService::register_second_hotkey(Registrations& state)
{
    const auto& second = state.texts.secondary;
    // The hotkey in the slot counts before the setting, because a fallback can differ from it. If
    // the setting is "F9" but the default "F8" was registered, a second hotkey "F8" is the
    // duplicate, not "F9". Index 0 relies on Recording being the first role.
    const auto& first = state.slots[0] ? state.slots[0]->text : state.texts.hotkey;
    // A second hotkey that is empty or the recording hotkey itself must not stay
    // bound beside it: the same combination would then act twice.
    if (!second || second->empty() || *second == first) {
        release_slot(state, HotkeyRole::Secondary);
        return;
    }
    // A failure is only logged: the recording hotkey works without a second one, and the text
    // stays in the settings for a later attempt.
    if (auto registered = register_recording_hotkey(state, HotkeyRole::Secondary, *second); !registered)
        recording_log().warn("Second recording hotkey {} unavailable ({}) [{}]", *second,
                             reason_text(registered.error().reason), ov::Code::Hk08);
}

// A held recording hotkey gives a notice even without a clash, with an empty kind. An empty slot
// gives none.
void HotkeyService::add_clash_notice(const Registrations& state, Notices& notices) const
{
    const auto& slot = state.slots[0];
    if (!slot)
        return;
    notices.emplace_back(HotkeyClashNotice{slot->text, hotkey_display_label(slot->text),
                                           slot->clash ? std::optional(HotkeyClashKind::OtherApp) : std::nullopt});
}

// Builds both recording hotkeys from the settings. Notices are collected under the lock and
// delivered after it, so their receivers do not run while registration_mutex_ is held by this
// call.
void HotkeyService::register_recording_hotkeys()
{
    controller_->reset();
    Notices notices;
    {
        std::lock_guard lock(registration_mutex_);
        auto& state = registrations_;
        // Both slots are emptied first, so a default tried below does not meet a key that the old
        // second hotkey still holds.
        release_slot(state, HotkeyRole::Recording);
        release_slot(state, HotkeyRole::Secondary);
        controller_->set_toggle_mode(state.texts.toggle);

        const std::string configured = state.texts.hotkey;
        if (auto first = register_recording_hotkey(state, HotkeyRole::Recording, configured)) {
            register_second_hotkey(state);
        } else {
            recording_log().warn("Recording hotkey {} unavailable ({}); trying defaults [{}]", configured,
                                 reason_text(first.error().reason), ov::Code::Hk05);
            // A text that is itself sound stays the user's choice: only the
            // backend failed, and the setting must survive for a later start.
            const bool keep_setting = !validate_accelerator(configured) && parse_accelerator(configured).has_value();
            bool fell_back = false;
            for (const auto candidate : kDefaultHotkeys) {
                auto registered = register_recording_hotkey(state, HotkeyRole::Recording, candidate);
                if (!registered) {
                    recording_log().warn("Default hotkey {} unavailable ({}) [{}]", candidate,
                                         reason_text(registered.error().reason), ov::Code::Hk07);
                    continue;
                }
                notices.emplace_back(HotkeyFallbackNotice{
                    configured, std::string(candidate),
                    fmt::format("Your configured hotkey was not available. Using {} for recording instead.",
                                hotkey_display_label(candidate))});
                // Only an unusable text is replaced, in memory and through the save notice.
                // Otherwise the slot holds the fallback while texts.hotkey still names the user's
                // choice, and the two differ on purpose.
                if (!keep_setting) {
                    state.texts.hotkey = std::string(candidate);
                    notices.emplace_back(SaveSettingNotice{std::string(candidate)});
                }
                // Compares against the default just registered. If that is "F8" and the second
                // hotkey is "F8" too, the second is left out.
                register_second_hotkey(state);
                fell_back = true;
                break;
            }
            // Without any recording hotkey the second one is not tried either; both slots stay
            // empty.
            if (!fell_back) {
                recording_log().error("No recording hotkey could be set, defaults included [{}]", ov::Code::Hk06);
                notices.emplace_back(
                    UnavailableNotice{"Unable to register any global hotkey. You can still use the app manually."});
            }
        }
        add_clash_notice(state, notices);
    }
    deliver_hotkey_notices(notices);
}

} // namespace ov::hotkey
