#pragma once

// CLIPBOARD and PRIMARY for text insertion: putting a text or a saved clipboard
// on a selection through the process's owner, and reading another client's text
// or every format it offers within fixed time limits.

#include "platform/clipboard_backup.hpp"
#include "platform/x11/x11_error.hpp"
#include "platform/x11/x11_selection_owner.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ov::platform::x11 {

// Both conversions of a text read together.
inline constexpr auto kTextReadLimit = std::chrono::seconds(1);
inline constexpr auto kPrimaryProbeLimit = std::chrono::milliseconds(250);
inline constexpr auto kBackupTargetsLimit = std::chrono::milliseconds(250);
inline constexpr auto kBackupItemLimit = std::chrono::milliseconds(500);
// Tested before each item: the item in progress may still use its own limit.
inline constexpr auto kBackupWholeLimit = std::chrono::seconds(2);
inline constexpr auto kBackupSlow = std::chrono::seconds(1);

// The limits above, for a caller that must wait longer (a test on a loaded machine).
struct X11ClipboardLimits {
    std::chrono::milliseconds text_read = kTextReadLimit;
    std::chrono::milliseconds primary_probe = kPrimaryProbeLimit;
    std::chrono::milliseconds backup_targets = kBackupTargetsLimit;
    std::chrono::milliseconds backup_item = kBackupItemLimit;
    std::chrono::milliseconds backup_whole = kBackupWholeLimit;
};

std::expected<void, X11Error> x11_set_selection(SelectionKind kind, std::string_view utf8);

// The process's own text comes back without any conversion.
std::expected<std::string, X11Error> x11_read_clipboard(const X11ClipboardLimits& limits = {});

// The user's current selection; the empty text on every failure and for the process's own PRIMARY.
std::string x11_read_primary(const X11ClipboardLimits& limits = {});

// Every format worth saving that CLIPBOARD's owner offers; nothing when the server
// cannot be reached, CLIPBOARD has no owner or the owner does not answer.
std::optional<ClipboardBackup> x11_backup_clipboard(const X11ClipboardLimits& limits = {});

// Offers the saved formats on CLIPBOARD again; a backup without bytes leaves the clipboard as it is.
std::expected<void, X11Error> x11_restore_clipboard(const ClipboardBackup& backup);

// Whether the process's owner window still owns the selection; false without an owner.
bool x11_owns_selection(SelectionKind kind);

// The text the process itself offers on a selection, when it still owns it.
std::optional<std::string> read_own_selection(SelectionKind kind);

// The clipboard operations of the X11 input backend.
class X11Clipboard {
public:
    // CLIPBOARD, then PRIMARY when CLIPBOARD succeeded; PRIMARY's result is ignored.
    std::expected<void, std::string> set_clipboard_text(std::string_view text) const;
    std::expected<std::string, std::string> read_clipboard_text() const;
    // Always succeeds.
    std::expected<void, std::string> set_primary_text(std::string_view text) const;
    // Never fails.
    std::expected<std::string, std::string> read_primary_text() const;
    std::optional<ClipboardBackup> backup_clipboard() const;
    std::expected<void, std::string> restore_clipboard(const ClipboardBackup& backup) const;
};

} // namespace ov::platform::x11
