// Hotkey changes while the program runs: validation, registration with the
// previous hotkey kept on failure, the restart of monitoring, deferred prompts.

#include "hotkey/service.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "hotkey/service_logs.hpp"
#include "hotkey/pieces.hpp"
#include "hotkey/validation.hpp"

namespace ov::hotkey {

using detail::recording_log;
using detail::service_log;

namespace {

// The cancel and repaste hotkeys: a main key, and a modifier unless the key
// is a function key or a special key.
std::optional<std::string> validate_transient(std::string_view text)
{
    // A returned text is the reason for refusal; nullopt means the combination may be used.
    if (auto reserved = check_reserved_shortcut(text))
        return reserved;
    bool modifier = false;
    std::optional<std::string_view> main;
    // Modifiers and the main key may come in either order, and a repeated modifier just sets the
    // flag again. A second main key is refused even when it repeats the first one.
    for (auto raw : detail::split_at_plus(text)) {
        const auto piece = detail::trim_white_space(raw);
        if (is_modifier_name(piece)) {
            modifier = true;
            continue;
        }
        if (!is_valid_key_name(piece))
            return "Invalid key: " + std::string(piece);
        if (main)
            return std::string("Multiple non-modifier keys found");
        main = piece;
    }
    if (!main)
        return std::string("Hotkey must include a main key");
    // With "F8" the loop ends with main set and modifier false, and the function key test lets it
    // through. A plain letter such as "K" ends in the same state and is refused here.
    if (!modifier && !is_function_key_name(*main) && !is_named_key(*main))
        return std::string("Hotkey must include at least one modifier key (except for function keys F1-F24 and "
                           "special keys like Escape)");
    return std::nullopt;
}

HotkeySetOutcome invalid(std::string text)
{
    return {HotkeySetOutcome::Kind::Invalid, std::move(text)};
}

HotkeySetOutcome unavailable(std::string text)
{
    return {HotkeySetOutcome::Kind::Unavailable, std::move(text)};
}

} // namespace

// Asks only whether monitoring can be had, and binds nothing. The error side of acquire_backend
// may hold no refusal; then, and on Wayland in every case, the general no_monitoring refusal is
// given in place of a specific cause.
std::expected<void, Refusal> HotkeyService::check_backend_available()
{
    auto backend = acquire_backend(true);
    if (backend)
        return {};
    if (prefers_wayland_ || !backend.error())
        return std::unexpected(no_monitoring());
    return std::unexpected(std::move(*backend.error()));
}

// Finds out by trial: the key is grabbed and let go at once, so a true answer leaves nothing held.
// The lasting claim is made later by register_repaste_candidate, which converts the key with the
// same flag, so trial and claim concern the same key.
bool HotkeyService::claimable(std::string_view text)
{
    if (!grabber_)
        return false;
    auto accelerator = parse_accelerator(text);
    if (!accelerator)
        return false;
    const auto key = to_grab_key(*accelerator, true);
    if (!key)
        return false;
    // A key that swallow_ already holds needs no trial grab. This lets the present repaste hotkey
    // be set again.
    if (swallow_.holds(key->id))
        return true;
    if (!grabber_->register_grab(*key))
        return false;
    grabber_->unregister_grab(*key);
    return true;
}

// Expects Recording or Secondary. The notices are gathered under the registration lock and
// delivered after it is released. The setting texts change only on success, so after a failure
// they still name what the user had.
std::expected<void, Refusal> HotkeyService::replace_hotkey_with_rollback(HotkeyRole role, std::string_view text)
{
    controller_->reset();
    Notices notices;
    std::expected<void, Refusal> result;
    {
        std::lock_guard lock(registration_mutex_);
        auto& state = registrations_;
        auto& slot = state.slots[static_cast<std::size_t>(role)];
        // The text is copied because registering the new hotkey empties the slot it comes from.
        const auto previous = slot ? std::optional(slot->text) : std::nullopt;
        if (text.empty()) {
            release_slot(state, role);
        } else if (auto registered = register_recording_hotkey(state, role, text); !registered) {
            recording_log().warn("New hotkey {} unavailable ({}); keeping previous [{}]", text,
                                 reason_text(registered.error().reason), ov::Code::Hk09);
            // By now the slot may already have been emptied by the failed attempt, so the previous
            // hotkey is registered anew. If that fails too, the role may be left without a hotkey,
            // and the caller still gets the error of the new text.
            if (previous)
                if (auto restored = register_recording_hotkey(state, role, *previous); !restored)
                    recording_log().error("Could not restore previous hotkey {} ({}) [{}]", *previous,
                                          reason_text(restored.error().reason), ov::Code::Hk10);
            result = std::unexpected(std::move(registered.error()));
        }
        if (role == HotkeyRole::Recording) {
            if (result)
                state.texts.hotkey = std::string(text);
            // The second hotkey depends on the first, so it is settled again after success and
            // failure alike. If the second is "F8" and recording moves from "F8" to "F9", the
            // second, left out until now as a duplicate, gets registered; the opposite move
            // releases it.
            register_second_hotkey(state);
            add_clash_notice(state, notices);
        } else if (result) {
            state.texts.secondary = std::string(text);
        }
    }
    deliver_hotkey_notices(notices);
    return result;
}

// The steps run in the order validate, register or check, store the text, save. A refusal returns
// before the save, so the stored setting is untouched by it.
HotkeySetOutcome HotkeyService::set_hotkey_for_role(HotkeyRole role, std::string_view text)
{
    const bool recording_role = role == HotkeyRole::Recording || role == HotkeyRole::Secondary;
    // An empty text turns a hotkey off and skips validation, except for Recording, whose text is
    // validated even when empty.
    if (!text.empty() || role == HotkeyRole::Recording) {
        if (auto refused = recording_role ? validate_accelerator(text) : validate_transient(text))
            return invalid(std::move(*refused));
    }

    switch (role) {
    case HotkeyRole::Recording:
    case HotkeyRole::Secondary:
        if (auto replaced = replace_hotkey_with_rollback(role, text); !replaced)
            return unavailable(std::move(replaced.error().text));
        break;
    case HotkeyRole::Cancel: {
        if (!text.empty())
            if (auto available = check_backend_available(); !available)
                return unavailable(std::move(available.error().text));
        bool registered = false;
        {
            std::lock_guard lock(registration_mutex_);
            registrations_.texts.cancel = std::string(text);
            registered = registrations_.slots[static_cast<std::size_t>(HotkeyRole::Cancel)].has_value();
        }
        // A cancel hotkey that is not live needs only its new text, which the next arming reads. A
        // live one is swapped now; with an empty text this call just releases it.
        // register_cancel_hotkey takes registration_mutex_ itself, so the block above must have
        // ended first.
        if (registered)
            register_cancel_hotkey(true);
        break;
    }
    case HotkeyRole::Repaste: {
        if (!text.empty()) {
            if (prefers_wayland_) {
                if (auto available = check_backend_available(); !available)
                    return unavailable(std::move(available.error().text));
            } else if (!claimable(text)) {
                return unavailable(std::string(kNotClaimable));
            }
        }
        // The lock ends with this case block, before register_repaste_hotkey below takes the same
        // mutex.
        std::lock_guard lock(registration_mutex_);
        registrations_.texts.repaste = std::string(text);
        break;
    }
    }
    // Runs for every role, since a changed text elsewhere can create or remove a clash with the
    // repaste hotkey or one of its alternatives.
    register_repaste_hotkey();
    handler_->save_hotkey_setting(role, std::string(text));
    return {};
}

bool HotkeyService::restart_hotkey_monitoring()
{
    {
        std::unique_lock lock(backend_mutex_);
        // Waits until a start has ended, whether in a running backend or in failure. Resetting the
        // state below makes a second caller wait here in turn.
        backend_changed_.wait(lock, [&] { return !std::holds_alternative<BackendNotStarted>(backend_); });
        // A running backend is left alone unless it is the Portal kind; false then means that
        // nothing was restarted.
        if (auto* running = std::get_if<std::shared_ptr<RunningBackend>>(&backend_);
            running && (*running)->kind != HotkeyBackendKind::Portal)
            return false;
        backend_ = BackendNotStarted{};
    }
    auto started = start_hotkey_service();
    if (!started) {
        service_log().warn("Hotkey monitoring still unavailable ({}) [{}]",
                           reason_text(refusal_reason(started.error())), ov::Code::Hk03);
        return false;
    }
    // The hotkeys are registered again only once the new start has succeeded.
    reregister_all();
    return true;
}

void HotkeyService::allow_deferred_hotkey_prompts()
{
    // Set before the backend is looked up, so the permission is recorded even when none is
    // running.
    prompts_allowed_ = true;
    auto backend = current_backend();
    if (!backend)
        return;
    if (backend->session)
        backend->session->allow_prompts();
    if (backend->desktop)
        backend->desktop->allow_prompts();
}

} // namespace ov::hotkey
