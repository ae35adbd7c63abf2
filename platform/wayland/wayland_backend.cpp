#include "platform/wayland/wayland_backend.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "platform/layout/compositor_layout.hpp"
#include "platform/layout/current_layout.hpp"
#include "platform/wayland/wayland_keys.hpp"
#include "platform/x11/x11_clipboard.hpp"

namespace ov::platform::wayland {
namespace {

constexpr std::string_view kWriteFailed =
    "Failed to write to clipboard on Wayland (data-control unavailable or failed)";

const std::shared_ptr<ov::log::Logger>& backend_log()
{
    static const auto log = ov::log::get("ov_platform::linux::wayland_backend");
    return log;
}

} // namespace

SharedTypingMap WaylandBackend::typing_map()
{
    if (session_.desktop_kind == DesktopKind::Hyprland) {
        // Hyprland applies a layout per device, and the keys go through our
        // virtual keyboard: make it (a failure leaves the portal's keys, read
        // through the user's keyboard), then ask for its layout.
        (void)open_uinput_keyboard(uinput_);
        if (auto own = ov::platform::layout::hyprland_layout(keyboard_.env, true))
            return typing_map_for(own);
    }
    return typing_map_for(ov::platform::layout::current_layout(session_.desktop_kind, keyboard_.env));
}

std::expected<KeyTransport::Result, std::string> WaylandBackend::run_on_transport(const Sequence& sequence)
{
    std::string uinput_failure;
    {
        auto device = open_uinput_keyboard(uinput_);
        if (device)
            return sequence(device->keyboard());
        uinput_failure = std::move(device.error());
    }
    auto session = remote_desktop_session(keyboard_.portal);
    if (!session)
        return std::unexpected(uinput_failure + "; " + session.error().text());
    return sequence(*session);
}

std::expected<void, std::string> WaylandBackend::send_wayland_shortcut(std::span<const std::uint16_t> modifiers,
                                                                       std::uint16_t key)
{
    auto run = run_on_transport([&](KeyTransport& transport) { return press_shortcut(transport, modifiers, key); });
    if (!run)
        return std::unexpected(std::move(run.error()));
    if (!*run)
        return std::unexpected(run->error().text());
    return {};
}

KeyResult WaylandBackend::paste(PasteShortcut shortcut)
{
    sleep_monotonic(std::chrono::milliseconds(100));
    std::expected<void, std::string> sent;
    switch (shortcut) {
    case PasteShortcut::ShiftInsert: {
        const std::uint16_t modifiers[] = {keys::kLeftShift};
        sent = send_wayland_shortcut(modifiers, keys::kInsert);
        break;
    }
    case PasteShortcut::PlainText: {
        const std::uint16_t modifiers[] = {keys::kLeftCtrl, keys::kLeftShift};
        sent = send_wayland_shortcut(modifiers, key_code_for_char(typing_map().get(), U'v', keys::kV));
        break;
    }
    case PasteShortcut::Default: {
        const std::uint16_t modifiers[] = {keys::kLeftCtrl};
        sent = send_wayland_shortcut(modifiers, key_code_for_char(typing_map().get(), U'v', keys::kV));
        break;
    }
    }
    if (!sent)
        return std::unexpected(PlatformError::failed("Failed to simulate paste: " + sent.error()));
    return {};
}

KeyResult WaylandBackend::copy()
{
    const std::uint16_t modifiers[] = {keys::kLeftCtrl};
    auto sent = send_wayland_shortcut(modifiers, key_code_for_char(typing_map().get(), U'c', keys::kC));
    if (!sent)
        return std::unexpected(PlatformError::failed("Failed to simulate copy: " + sent.error()));
    return {};
}

KeyResult WaylandBackend::type_text(std::string_view text, TypeOptions options)
{
    const SharedTypingMap map = typing_map();
    auto missing = untypable_characters(map.get(), text);
    if (!map || !missing.empty())
        return std::unexpected(PlatformError::unsupported_characters(std::move(missing)));
    const WaylandTypingTimings timings = read_typing_timings(keyboard_.env);
    auto run = run_on_transport([&](KeyTransport& transport) -> KeyTransport::Result {
        auto typed = emit_keystrokes(transport, map.get(), timings, options, text);
        if (!typed)
            return std::unexpected(std::move(typed.error()));
        return {};
    });
    if (!run)
        return std::unexpected(PlatformError::failed(std::move(run.error())));
    if (!*run)
        return std::unexpected(PlatformError::failed("[Wayland] Typing failed: " + run->error().text()));
    sleep_monotonic(timings.post_settle);
    return {};
}

void WaylandBackend::wait_modifiers_released(std::chrono::milliseconds limit)
{
    if (auto source = keyboard_.modifiers())
        ov::platform::wayland::wait_modifiers_released(*source, limit);
}

TextResult WaylandBackend::set_clipboard_text(std::string_view text)
{
    if (!uses_x11_windows(session_)) {
        auto written = wl_clipboard_set_text(clipboard_, x11::SelectionKind::Clipboard, text);
        if (written)
            return {};
        backend_log()->warn("[Wayland] Clipboard write failed ({}) [{}]", failure_reason(written.error()),
                            ov::Code::Plt04);
        return std::unexpected(std::string(kWriteFailed));
    }
    // X11 clients read CLIPBOARD through XWayland, Wayland clients through the compositor: both get it.
    auto x11 = x11::x11_set_selection(x11::SelectionKind::Clipboard, text);
    auto wayland = wl_clipboard_set_text(clipboard_, x11::SelectionKind::Clipboard, text);
    if (x11 || wayland)
        return {};
    return std::unexpected(std::move(x11.error().text));
}

TextRead WaylandBackend::read_clipboard_text()
{
    auto text = wl_clipboard_read_text(clipboard_, x11::SelectionKind::Clipboard);
    if (text)
        return std::move(*text);
    if (!session_.display)
        return std::unexpected(std::move(text.error().text));
    auto x11 = x11::x11_read_clipboard();
    if (!x11)
        return std::unexpected(std::move(x11.error().text));
    return std::move(*x11);
}

TextResult WaylandBackend::set_primary_text(std::string_view text)
{
    if (!wl_clipboard_set_text(clipboard_, x11::SelectionKind::Primary, text) && session_.display)
        (void)x11::x11_set_selection(x11::SelectionKind::Primary, text);
    return {};
}

TextRead WaylandBackend::read_primary_text()
{
    auto text = wl_clipboard_read_text(clipboard_, x11::SelectionKind::Primary);
    if (text)
        return std::move(*text);
    return session_.display ? x11::x11_read_primary() : std::string();
}

std::optional<ClipboardBackup> WaylandBackend::backup_clipboard()
{
    return wl_clipboard_backup(clipboard_, session_);
}

TextResult WaylandBackend::restore_clipboard(const ClipboardBackup& backup)
{
    return wl_clipboard_restore(clipboard_, session_, backup);
}

bool WaylandBackend::holds_own_clipboard()
{
    // With X11 windows the text went on both clipboards; a copy made anywhere
    // takes both from us, as the desktop carries it across to the other one.
    return clipboard_.own_offer().held() ||
           (uses_x11_windows(session_) && x11::x11_owns_selection(x11::SelectionKind::Clipboard));
}

PasteShortcut WaylandBackend::paste_shortcut_for(const std::optional<FocusedApp>& app)
{
    return ov::platform::system::paste_shortcut_for(app, true, policy_);
}

SpaceHandling WaylandBackend::types_space_with_shift(const std::optional<FocusedApp>& app)
{
    return needs_shift_space(app, true, policy_);
}

} // namespace ov::platform::wayland
