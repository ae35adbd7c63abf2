// The cancel hotkey, live only while the application arms it, and the
// repaste hotkey with its alternatives.

#include "hotkey/service.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace ov::hotkey {

namespace {

const ov::log::Logger& transient_log()
{
    static const auto logger = ov::log::get("ov_hotkey::service::transient");
    return *logger;
}

constexpr std::string_view kCancelFallback = "Escape";
// Tried in this order after the configured repaste hotkey.
constexpr std::array<std::string_view, 2> kRepasteAlternatives{"F8", "CommandOrControl+Shift+F8"};

} // namespace

// Binds through the backend only and makes no claim with swallow_, so grab stays empty in the
// result. The slot is not touched: the caller stores the registration, and must do so for
// release_slot to find it later.
std::expected<HotkeyRegistration, Refusal>
HotkeyService::register_transient_hotkey(std::uint32_t id, std::string_view text, bool exact_modifiers)
{
    auto accelerator = parse_accelerator(text);
    if (!accelerator)
        return std::unexpected(refusal_of(accelerator.error()));
    auto backend = acquire_backend(!prefers_wayland_);
    if (!backend) {
        // An error without a refusal inside must not be dereferenced, so it becomes no_monitoring;
        // Wayland gives that general refusal in either case.
        if (prefers_wayland_ || !backend.error())
            return std::unexpected(no_monitoring());
        return std::unexpected(std::move(*backend.error()));
    }
    if (auto bound = add_binding(**backend, id, std::move(*accelerator), exact_modifiers); !bound) {
        if (prefers_wayland_)
            return std::unexpected(
                Refusal{refusal_reason(bound.error()),
                        fmt::format("Failed to register Wayland transient hotkey: {}", to_string(bound.error()))});
        return std::unexpected(refusal_of(bound.error()));
    }
    return HotkeyRegistration{.text = std::string(text), .registered = true};
}

// Called both to arm and to disarm, and again after the cancel text changes while the hotkey is
// live. The wanted state is recorded in cancel_armed first, even if nothing can be registered yet.
void HotkeyService::register_cancel_hotkey(bool armed)
{
    Notices notices;
    {
        std::lock_guard lock(registration_mutex_);
        auto& state = registrations_;
        state.cancel_armed = armed;
        auto& slot = state.slots[static_cast<std::size_t>(HotkeyRole::Cancel)];
        const std::string configured = state.texts.cancel;
        const auto portal = [this] {
            auto backend = current_backend();
            return backend && backend->kind == HotkeyBackendKind::Portal;
        };
        if (!armed) {
            release_slot(state, HotkeyRole::Cancel);
        } else if (prefers_wayland_ && backend_not_started()) {
            // The Wayland start registers it once it has ended.
        } else if (slot && slot->text == configured) {
            // Armed again with the same key: it stays.
        } else {
            release_slot(state, HotkeyRole::Cancel);
            // An empty text means no cancel hotkey. With a Portal backend none is bound either,
            // and the slot stays empty.
            if (!configured.empty() && !portal()) {
                // The id must be the one registration_id gives for Cancel, because release_slot
                // looks the binding up under that.
                auto registered = register_transient_hotkey(kCancelHotkeyId, configured, false);
                if (registered) {
                    slot = std::move(*registered);
                    state.last_cancel_failure.reset();
                } else {
                    // Arming can happen again and again, so a failing text is logged once. Two
                    // failures in a row with the same text give one warning; a success in between
                    // clears the memory, and a different text is logged anew.
                    if (state.last_cancel_failure != configured) {
                        transient_log().warn("Cancel hotkey {} unavailable ({}); using Escape [{}]", configured,
                                             reason_text(registered.error().reason), ov::Code::Hk11);
                        state.last_cancel_failure = configured;
                    }
                    // If the configured key is itself Escape, it has just failed and a second
                    // attempt would be pointless. If the fallback fails too, the slot stays empty
                    // and no notice is given.
                    if (configured != kCancelFallback) {
                        if (auto escape = register_transient_hotkey(kCancelHotkeyId, kCancelFallback, false)) {
                            slot = std::move(*escape);
                            notices.emplace_back(NotificationNotice{
                                "Cancel hotkey unavailable", fmt::format("Using {} to cancel transcription.",
                                                                         hotkey_display_label(kCancelFallback))});
                        }
                    }
                }
            }
        }
    }
    deliver_hotkey_notices(notices);
}

// Returns a registration for the caller to store. Outside Wayland the exclusive claim is a
// condition, unlike for the recording hotkeys: a key that cannot be claimed is refused, and the
// caller moves on to its next candidate.
std::expected<HotkeyRegistration, Refusal> HotkeyService::register_repaste_candidate(std::string_view candidate)
{
    const auto id = registration_id(HotkeyRole::Repaste);
    if (prefers_wayland_)
        return register_transient_hotkey(id, candidate, true);
    const Refusal not_claimable{RefusalReason::InUse, std::string(kNotClaimable)};
    if (!grabber_)
        return std::unexpected(not_claimable);
    auto accelerator = parse_accelerator(candidate);
    if (!accelerator)
        return std::unexpected(refusal_of(accelerator.error()));
    const auto key = to_grab_key(*accelerator, true);
    if (!key)
        return std::unexpected(not_claimable);
    // The claim comes before the binding, so a key that cannot be had never gets bound.
    const auto added = swallow_.add(GrabRole::Repaste, *key);
    if (std::holds_alternative<SwallowTaken>(added))
        return std::unexpected(Refusal{RefusalReason::InUse, "another app has this hotkey"});
    // The grab service's own words: the combination could not be had, whatever the cause.
    if (const auto* failed = std::get_if<SwallowFailed>(&added))
        return std::unexpected(Refusal{RefusalReason::InUse, failed->text});
    HotkeyRegistration registration{.text = std::string(candidate), .grab = std::pair(GrabRole::Repaste, *key)};
    // A missing backend is no failure here: the claim alone is returned with registered false, and
    // a later release then skips the backend and gives back just the claim.
    if (auto backend = current_backend()) {
        if (auto bound = add_binding(*backend, id, std::move(*accelerator), true); !bound) {
            // The registration is about to be dropped, so its claim must be returned now;
            // otherwise the key would stay taken with no slot recording it.
            swallow_.remove(GrabRole::Repaste, *key);
            return std::unexpected(refusal_of(bound.error()));
        }
        registration.registered = true;
    }
    return registration;
}

// Starts afresh on each call: the old hotkey is released, then the configured text and the
// alternatives are tried until one registers. The settings text is not changed by a fallback, so
// the next call begins with the user's choice again.
void HotkeyService::register_repaste_hotkey()
{
    Notices notices;
    {
        std::lock_guard lock(registration_mutex_);
        auto& state = registrations_;
        release_slot(state, HotkeyRole::Repaste);
        // A copy that must outlive candidates, whose first entry is a view into it.
        const std::string configured = state.texts.repaste;
        // On Wayland nothing is tried before the backend start has ended. An empty text means no
        // repaste hotkey, so the alternatives are not tried either.
        if (!(prefers_wayland_ && backend_not_started()) && !configured.empty()) {
            std::vector<std::string_view> candidates{configured};
            // A configured "F8" is already in the list, so only "CommandOrControl+Shift+F8" is
            // added and two candidates remain; any other text gives three, or two if it is the
            // second alternative.
            for (const auto alternative : kRepasteAlternatives)
                if (std::ranges::find(candidates, alternative) == candidates.end())
                    candidates.push_back(alternative);
            const auto texts = role_texts(state);
            std::optional<HotkeyRegistration> chosen;
            for (const auto candidate : candidates) {
                // Checked before registering, so that repaste does not take a combination another
                // role uses. The configured text is tested like the alternatives, since another
                // role may have been given the same one since.
                if (find_clashing_role(texts, HotkeyRole::Repaste, candidate)) {
                    transient_log().warn("Repaste hotkey {} clashes with another hotkey; skipped [{}]", candidate,
                                         ov::Code::Hk12);
                    continue;
                }
                auto registered = register_repaste_candidate(candidate);
                if (registered) {
                    chosen = std::move(*registered);
                    break;
                }
                transient_log().warn("Repaste hotkey {} unavailable ({}) [{}]", candidate,
                                     reason_text(registered.error().reason), ov::Code::Hk13);
            }
            // With no candidate left the slot stays empty, and this is logged without a notice to
            // the user.
            if (!chosen) {
                transient_log().warn("No repaste hotkey could be set (configured {}) [{}]", configured, ov::Code::Hk14);
            } else {
                if (chosen->text != configured)
                    notices.emplace_back(NotificationNotice{
                        "Repaste hotkey unavailable",
                        fmt::format("Using {} for repaste instead.", hotkey_display_label(chosen->text))});
                state.slots[static_cast<std::size_t>(HotkeyRole::Repaste)] = std::move(chosen);
            }
        }
    }
    deliver_hotkey_notices(notices);
}

} // namespace ov::hotkey
