/*
 * Pastes a text by way of the system clipboard and later gives the user's own clipboard back.
 * paste_via_clipboard saves the clipboard before the cut and the write can replace it, lets
 * paste_saved do the work, then schedules a restore if there is something to bring back. The
 * pending restore lives in InsertionState as a generation, a deadline and a held backup, and
 * run_restore acts only while its generation is the pending one. The insert gate keeps a writing
 * restore and a starting insertion apart.
 */
#include "app/recording/inserter/clipboard_paste.hpp"
#include "core/base/error.hpp"

#include "app/recording/inserter/insert_texts.hpp"
#include "core/log/log.hpp"

#include <unicode/utf8.h>

#include <algorithm>

namespace ov::app::recording {
namespace {

using ov::platform::PasteShortcut;
using ov::platform::PlatformError;
using namespace std::chrono_literals;

constexpr auto kPasteModifierWait = 2s;
constexpr auto kAfterCut = 90ms;
constexpr auto kAfterModifierWait = 10ms;
constexpr std::uint64_t kRestoreBaseMs = 700;
constexpr std::uint64_t kRestorePerCharCapMs = 12'000;

const auto& paste_log()
{
    static const auto logger = ov::log::get("orvane_lib::recording::inserter");
    return logger;
}

// Counts code points by skipping UTF-8 continuation bytes: "né" is three bytes and counts as 2.
// Nothing is decoded, so malformed input still gives a count.
std::size_t count_characters(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text)
        if (!U8_IS_TRAIL(static_cast<std::uint8_t>(c)))
            ++count;
    return count;
}

// What this paste saved of the clipboard: a fresh backup, or the adopted one
// that the restore still waiting holds.
struct SavedClipboard {
    bool adopted = false;
    std::optional<ov::platform::ClipboardBackup> fresh;

    bool any() const { return adopted || fresh.has_value(); }
};

// While a restore has not run, the clipboard holds the last pasted text and
// the held backup is the user's clipboard from before it: that is what comes
// back after this paste too. Once another client has taken the clipboard, the
// held backup is stale and the user's new copy is what this paste saves.
SavedClipboard save_clipboard(InserterCore& core, bool option_b)
{
    if (!option_b && core.with_state([](const InsertionState& state) { return state.held_backup.has_value(); })) {
        if (core.input().holds_own_clipboard())
            return {.adopted = true, .fresh = std::nullopt};
        core.with_state([](InsertionState& state) { state.held_backup.reset(); });
    }
    auto backup = core.input().backup_clipboard();
    if (!backup && !option_b)
        paste_log()->info("No clipboard backup, so the clipboard will not be restored after inserting [{}]",
                          ov::Code::Ins12);
    return {.adopted = false, .fresh = std::move(backup)};
}

std::expected<void, PlatformError> put_and_paste(InserterCore& core, std::string_view text, PasteShortcut shortcut)
{
    // Without the new text on the clipboard the keystroke would paste whatever was there before,
    // so a failed write ends the attempt here.
    if (auto written = core.input().set_clipboard_text(text); !written)
        return std::unexpected(ov::platform::platform_error_to_string(written.error()));
    if (core.wayland_session()) {
        // Some programs, xterm among them, take Shift+Insert from the primary selection, so it
        // gets the text too. A failure here is ignored and the keystroke is still sent.
        if (shortcut == PasteShortcut::ShiftInsert)
            (void)core.input().set_primary_text(text);
        // Modifier keys the user still holds would combine with the simulated shortcut.
        core.input().wait_modifiers_released(kPasteModifierWait);
        core.timing().pause(kAfterModifierWait);
    }
    return core.input().paste(shortcut);
}

void run_restore(const std::shared_ptr<InserterCore>& core, std::uint64_t generation);

void restore_after(const std::shared_ptr<InserterCore>& core, std::uint64_t generation, std::uint64_t delay_ms)
{
    // The callback shares ownership of the core, which keeps it alive until the wake-up has run or
    // the scheduler drops it.
    core->timing().scheduler(std::chrono::milliseconds(delay_ms),
                             [core, generation] { run_restore(core, generation); });
}

// One wake-up of the delayed restore: ends, waits again, or restores under the gate.
void run_restore(const std::shared_ptr<InserterCore>& core, std::uint64_t generation)
{
    auto check = check_restore_due(*core, generation);
    if (check.kind == RestoreCheck::Kind::Superseded)
        return;
    if (check.kind == RestoreCheck::Kind::Wait)
        return restore_after(core, generation, check.wait_ms);

    std::unique_lock gate(core->insert_gate());
    // The state may have moved while this thread waited for the gate. An insertion sets
    // in_progress before it passes the gate, so this second look either sees it or holds it back
    // until the clipboard is written.
    check = check_restore_due(*core, generation);
    if (check.kind == RestoreCheck::Kind::Superseded)
        return;
    if (check.kind == RestoreCheck::Kind::Wait) {
        gate.unlock();
        return restore_after(core, generation, check.wait_ms);
    }
    // Copied out, so that the platform calls below run outside the state lock.
    const auto backup = core->with_state([](InsertionState& state) { return state.held_backup; });
    // A copy made since the paste is the user's newest clipboard: it stays.
    if (backup && !core->input().holds_own_clipboard()) {
        paste_log()->info("The clipboard changed after the paste, so it is left as it is");
    } else if (backup) {
        if (auto restored = core->input().restore_clipboard(*backup); !restored)
            paste_log()->error("Couldn't restore the clipboard after inserting [{}]", ov::Code::Ins11);
    }
    // Cleared whether or not the restore worked, so there is no second try. The comparison leaves
    // a restore scheduled meanwhile, and its backup, untouched.
    core->with_state([generation](InsertionState& state) {
        if (state.pending_restore == generation) {
            state.pending_restore.reset();
            state.held_backup.reset();
        }
    });
}

} // namespace

std::uint64_t restore_delay_ms(std::size_t characters)
{
    // ⌈1.2·n⌉ in whole numbers: (6n + 4) / 5.
    const std::uint64_t share = (static_cast<std::uint64_t>(std::min<std::size_t>(characters, 20'000)) * 6 + 4) / 5;
    // One character gives (6 + 4) / 5 = 2 and so 702 ms; ten give 12 and 712 ms. From 10 000
    // characters on the total stays at 12 700 ms, so the clamp to 20 000 above only keeps the
    // multiplication from overflowing.
    return kRestoreBaseMs + std::min(share, kRestorePerCharCapMs);
}

namespace {

// Answers through report.result, which starts out as a default success and means something only
// once this returns normally. A typing error replaces the paste error there, while the paste's own
// text stays in report.failure.
void paste_saved(InserterCore& core, std::string_view text, const PasteArguments& arguments, PasteReport& report)
{
    if (arguments.option_a && arguments.cut_allowed) {
        if (auto cut = core.input().cut(); !cut) {
            report.result = std::unexpected(std::move(cut.error()));
            return;
        }
        core.timing().pause(kAfterCut);
    }
    auto pasted = put_and_paste(core, text, arguments.shortcut);
    if (pasted) {
        report.result = Pasted{.typed_instead = false};
        return;
    }

    PlatformError error = pasted.error();
    if (error.kind() == PlatformError::Kind::Message)
        report.failure = insert_failed_text(error.text(), std::nullopt, "");
    // After lost focus, typed keys would land wherever the focus is now, so that error is final
    // even when the fallback is allowed.
    if (!arguments.fallback_to_typing || error.kind() == PlatformError::Kind::FocusLost) {
        report.result = std::unexpected(std::move(error));
        return;
    }
    report.notes.emplace_back(ov::code_text(ov::Code::Ins09));
    if (auto typed = core.attempt_typing(text, arguments.type_options); !typed) {
        report.result = std::unexpected(typed.error());
        return;
    }
    report.result = Pasted{.typed_instead = true};
}

} // namespace

void paste_via_clipboard(InserterCore& core, std::string_view text, const PasteArguments& arguments,
                         PasteReport& report)
{
    auto saved = save_clipboard(core, arguments.option_b);
    // The restore is scheduled however the paste ends, a platform call that
    // throws included: the clipboard may already hold the text.
    const auto schedule = [&] {
        // An adopted backup passes on an empty optional, which makes schedule_clipboard_restore
        // keep the one already held.
        if (!arguments.option_b && saved.any())
            schedule_clipboard_restore(core, std::move(saved.fresh), count_characters(text));
    };
    try {
        paste_saved(core, text, arguments, report);
    } catch (...) {
        schedule();
        throw;
    }
    schedule();
}

void schedule_clipboard_restore(InserterCore& core, std::optional<ov::platform::ClipboardBackup> backup,
                                std::size_t characters)
{
    auto self = core.weak_from_this().lock();
    if (!self)
        return; // the service is going away: the backup goes with it
    const auto delay = restore_delay_ms(characters);
    const auto now = core.timing().wall_ms();
    // Deadline, generation and backup change in one locked step, so a waking restore can't pair
    // the new generation with the old deadline. With 3 waiting, this makes 4 the pending one, and
    // the wake-up for 3 finds itself superseded.
    const auto generation = core.with_state([&](InsertionState& state) {
        state.restore_deadline_ms = now + delay;
        state.restore_generation += 1;
        state.pending_restore = state.restore_generation;
        if (backup)
            state.held_backup = std::move(backup);
        return state.restore_generation;
    });
    restore_after(self, generation, delay);
}

RestoreCheck check_restore_due(InserterCore& core, std::uint64_t generation)
{
    const auto now = core.timing().wall_ms();
    return core.with_state([&](const InsertionState& state) {
        // An empty pending_restore is unequal to every generation, so a restore that was called
        // off also reads as superseded.
        if (state.pending_restore != generation)
            return RestoreCheck{.kind = RestoreCheck::Kind::Superseded};
        // Signed, because a deadline already past gives a negative difference. With deadline 5700
        // and now 5000 the wait is 700 + 120 = 820 ms; past due with an insertion under way it is
        // 0 + 120.
        const auto remaining = static_cast<std::int64_t>(state.restore_deadline_ms) - static_cast<std::int64_t>(now);
        if (remaining > 0 || state.in_progress)
            return RestoreCheck{.kind = RestoreCheck::Kind::Wait,
                                .wait_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(remaining, 0)) +
                                           kRestoreRecheckMs};
        return RestoreCheck{.kind = RestoreCheck::Kind::Due};
    });
}

} // namespace ov::app::recording
