/*
 * Forwards each operation to a keyboard helper, a focus helper or the clipboard member, and
 * returns the result unchanged. Paste, cut and copy share one sending function and differ in the
 * action and the word passed with it. The policy given at construction is read only for the two
 * questions about the focused application.
 */
#include "platform/x11/x11_backend.hpp"

#include "platform/x11/x11_focus.hpp"
#include "platform/x11/x11_keys.hpp"

namespace ov::platform::x11 {

KeyResult X11Backend::paste(PasteShortcut shortcut)
{
    return x11_send_shortcut(PasteAction{shortcut}, "paste");
}

KeyResult X11Backend::cut()
{
    return x11_send_shortcut(CutAction{}, "cut");
}

KeyResult X11Backend::copy()
{
    return x11_send_shortcut(CopyAction{}, "copy");
}

KeyResult X11Backend::type_text(std::string_view text, TypeOptions options)
{
    return x11_type_text(text, options);
}

TextResult X11Backend::set_clipboard_text(std::string_view text)
{
    return clipboard_.set_clipboard_text(text);
}

TextRead X11Backend::read_clipboard_text()
{
    return clipboard_.read_clipboard_text();
}

TextResult X11Backend::set_primary_text(std::string_view text)
{
    return clipboard_.set_primary_text(text);
}

TextRead X11Backend::read_primary_text()
{
    // An empty text has several meanings here: no owner, a failed read, or a PRIMARY that this
    // process itself offers.
    return clipboard_.read_primary_text();
}

std::optional<ClipboardBackup> X11Backend::backup_clipboard()
{
    return clipboard_.backup_clipboard();
}

TextResult X11Backend::restore_clipboard(const ClipboardBackup& backup)
{
    return clipboard_.restore_clipboard(backup);
}

std::optional<std::string> X11Backend::focused_window()
{
    return x11_focused_window();
}

TextResult X11Backend::restore_focus(std::string_view window, bool force_activate)
{
    return x11_restore_focus(window, force_activate);
}

PasteShortcut X11Backend::paste_shortcut_for(const std::optional<FocusedApp>& app)
{
    // The qualified name is required: inside the class, the bare name would find this method
    // instead of the policy function.
    return ov::platform::system::paste_shortcut_for(app, false, policy_);
}

SpaceHandling X11Backend::types_space_with_shift(const std::optional<FocusedApp>& app)
{
    return needs_shift_space(app, false, policy_);
}

} // namespace ov::platform::x11
