#pragma once

// Pasting through the clipboard: save the clipboard, optionally cut the
// selection, put the text on the clipboard, send the paste keystroke, type
// instead when the paste fails and that is allowed, then put the saved
// clipboard back after a delay that grows with the text, unless a newer paste
// takes its place.

#include "app/recording/inserter/inserter_core.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app::recording {

struct PasteArguments {
    ov::platform::TypeOptions type_options{}; // for the typing fallback only
    ov::platform::PasteShortcut shortcut = ov::platform::PasteShortcut::Default;
    bool option_a = false;           // cut the selection first (with `cut_allowed`)
    bool option_b = false;           // leave the text on the clipboard: no restore
    bool fallback_to_typing = false; // type the text when the paste fails
    bool cut_allowed = false;
};

struct Pasted {
    bool typed_instead = false; // the paste failed and the typing fallback inserted the text
};

// A paste's answer with what it noted on the way: the issue codes of its
// fallbacks and the failure text the platform gave, which a later success drops.
struct PasteReport {
    std::expected<Pasted, ov::platform::PlatformError> result{};
    std::vector<std::string> notes{};
    std::optional<InsertFailure> failure{};
};

// Fills `report` as it goes, so a platform call that throws leaves what was noted before it.
void paste_via_clipboard(InserterCore& core, std::string_view text, const PasteArguments& arguments,
                         PasteReport& report);

// 700 ms plus 1.2 ms per character, rounded up, the per-character share capped at 12 000 ms.
std::uint64_t restore_delay_ms(std::size_t characters);

// Keeps the backup for the newest restore and starts its wait; without one,
// the restore brings back the backup already held.
void schedule_clipboard_restore(InserterCore& core, std::optional<ov::platform::ClipboardBackup> backup,
                                std::size_t characters);

struct RestoreCheck {
    enum class Kind { Superseded, Wait, Due };
    Kind kind = Kind::Superseded;
    std::uint64_t wait_ms = 0; // Wait
    bool operator==(const RestoreCheck&) const = default;
};

inline constexpr std::uint64_t kRestoreRecheckMs = 120;

RestoreCheck check_restore_due(InserterCore& core, std::uint64_t generation);

} // namespace ov::app::recording
