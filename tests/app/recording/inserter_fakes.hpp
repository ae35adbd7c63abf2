/*
 * Replaces the desktop and the clock, so that the inserter can be tested without either.
 * RecordingPlatform notes the actions asked of it in `calls`, in order, answers from fields a test
 * sets beforehand, and models the clipboard as its content plus a flag for whose content it is.
 * ManualTime hands the inserter a clock, a pause and a scheduler; scheduled work waits in a queue
 * until a test moves the time. The two meet in the `clock` hook, which a test points at ManualTime
 * so that restores are stamped with its time.
 */
#pragma once

// A platform that records what the inserter asks of it, and a hand-driven
// clock and scheduler for the delayed clipboard restore.

#include "app/recording/delayed_call.hpp"
#include "app/recording/inserter/inserter_core.hpp"
#include "platform/platform_integration.hpp"

#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace ov::app::recording::test {

using namespace ov::platform;

// A single entry of MIME type and bytes, without a terminating zero. set_clipboard_text() builds
// its content with it too, so tests can compare the fake's clipboard as a whole.
inline ClipboardBackup text_clipboard(std::string_view text)
{
    return {{{"text/plain;charset=utf-8", std::vector<std::uint8_t>(text.begin(), text.end())}}};
}

class RecordingPlatform final : public PlatformIntegration, public InputBackend {
public:
    // One object plays both roles, so calls through either interface land in the same ordered
    // list.
    InputBackend& input() override { return *this; }
    KeyResult paste(PasteShortcut shortcut) override
    {
        calls.push_back(std::string("paste:") + std::string(to_string(shortcut)));
        // The call is noted before the hook runs and the queued result is taken after it. A hook
        // that throws thus leaves the call on record and uses up no result.
        if (on_paste)
            on_paste();
        return next(paste_results);
    }
    KeyResult cut() override
    {
        calls.emplace_back("cut");
        return cut_result;
    }
    KeyResult copy() override
    {
        calls.emplace_back("copy");
        return {};
    }
    KeyResult type_text(std::string_view text, TypeOptions options) override
    {
        calls.push_back("type:" + std::string(text));
        typed_options.push_back(options);
        if (on_type)
            on_type();
        return next(type_results);
    }
    void wait_modifiers_released(std::chrono::milliseconds) override { calls.emplace_back("wait-modifiers"); }
    TextResult set_clipboard_text(std::string_view text) override
    {
        calls.push_back("set-clipboard:" + std::string(text));
        // A refused write changes neither the content nor its owner, as if the text had never
        // arrived.
        if (!set_clipboard_result)
            return set_clipboard_result;
        clipboard = text_clipboard(text);
        own_clipboard = true;
        return {};
    }
    // Answers from its own field: text set or restored through this fake changes `clipboard` and
    // does not show up here.
    TextRead read_clipboard_text() override { return clipboard_text; }
    TextResult set_primary_text(std::string_view text) override
    {
        calls.push_back("set-primary:" + std::string(text));
        return {};
    }
    TextRead read_primary_text() override
    {
        calls.emplace_back("read-primary");
        return primary_text;
    }
    std::optional<ClipboardBackup> backup_clipboard() override
    {
        calls.emplace_back("backup");
        if (!backup_works)
            return std::nullopt;
        return clipboard;
    }
    TextResult restore_clipboard(const ClipboardBackup& backup) override
    {
        calls.emplace_back("restore");
        // Stamped before the result is looked at, so failed attempts are in the list too. Without
        // a clock the stamp is 0.
        restored_at.push_back(clock ? clock() : 0);
        if (!restore_result)
            return restore_result;
        clipboard = backup;
        own_clipboard = true;
        return {};
    }
    // Not noted in `calls`, so tests that compare the whole list need not allow for this question.
    bool holds_own_clipboard() override { return own_clipboard; }
    std::optional<std::string> focused_window() override { return window; }
    TextResult restore_focus(std::string_view to, bool force) override
    {
        calls.push_back("focus:" + std::string(to) + (force ? ":force" : ""));
        return focus_result;
    }
    std::optional<FocusedApp> focused_app() override { return app; }
    PasteShortcut paste_shortcut_for(const std::optional<FocusedApp>&) override
    {
        calls.emplace_back("shortcut?");
        return shortcut_answer;
    }
    SpaceHandling types_space_with_shift(const std::optional<FocusedApp>&) override
    {
        calls.emplace_back("space?");
        return space_answer;
    }
    std::optional<std::string> language_from_layout() override { return std::nullopt; }
    std::unique_ptr<LayoutWatchers> start_layout_watchers(std::function<void()>) override { return nullptr; }
    std::unique_ptr<TextAccessor> focused_text_accessor() override { return nullptr; }
    TextResult mute_other_apps() override { return {}; }
    TextResult unmute_other_apps() override { return {}; }

    // Another client takes the clipboard.
    void someone_copies(ClipboardBackup copied)
    {
        clipboard = std::move(copied);
        own_clipboard = false;
    }

    // Matches by prefix: "paste:" counts pastes with any keystroke, "paste:Default" just the one.
    // A text given after "type:" also matches longer texts that begin with it.
    std::size_t count(std::string_view prefix) const
    {
        std::size_t n = 0;
        for (const auto& call : calls)
            if (call.starts_with(prefix))
                ++n;
        return n;
    }

    std::vector<std::string> calls;
    std::deque<KeyResult> type_results;  // success once empty
    std::deque<KeyResult> paste_results; // success once empty
    KeyResult cut_result{};
    TextResult set_clipboard_result{};
    TextResult restore_result{};
    TextResult focus_result{};
    bool backup_works = true;
    PasteShortcut shortcut_answer = PasteShortcut::Default;
    SpaceHandling space_answer{};
    ClipboardBackup clipboard;
    bool own_clipboard = false; // the process put the clipboard's content there
    std::vector<TypeOptions> typed_options;
    std::vector<std::uint64_t> restored_at;
    std::function<void()> on_paste;
    std::function<void()> on_type;
    std::function<std::uint64_t()> clock;
    // What the desktop reads answer: the focused window and application, the two selections.
    std::optional<std::string> window;
    std::optional<FocusedApp> app;
    std::string primary_text;
    std::string clipboard_text;

private:
    // Results are used in order, one per call, and an empty queue means success. A single queued
    // failure therefore fails the first attempt and lets the next one through.
    static KeyResult next(std::deque<KeyResult>& results)
    {
        if (results.empty())
            return {};
        auto result = results.front();
        results.pop_front();
        return result;
    }
};

// Time that moves only when a test moves it; scheduled work runs as its time comes.
class ManualTime {
public:
    InserterTiming timing()
    {
        // The functions refer to this object, which must outlive the inserter that holds them. A
        // pause is only recorded and does not move the clock, so it has no effect on when a
        // restore falls due.
        return {.wall_ms = [this] { return now; },
                .pause = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); },
                .scheduler = [this](std::chrono::milliseconds delay,
                                    std::function<void()> work) -> std::shared_ptr<DelayedCall> {
                    // Keyed by the absolute due time; entries with the same time keep the order in
                    // which they were scheduled.
                    due_.emplace(now + static_cast<std::uint64_t>(delay.count()), std::move(work));
                    // Aborting does nothing, so scheduled work stays queued and runs when its time
                    // comes. Work that has been superseded must find that out by itself.
                    return std::make_shared<NoCall>();
                }};
    }

    // Runs, in time order, everything due up to `until`; the clock then reads `until`.
    void advance_to(std::uint64_t until)
    {
        // The queue is looked at afresh on each round, because the work may schedule more. A retry
        // that falls due by `until` still runs within this call.
        while (!due_.empty() && due_.begin()->first <= until) {
            // Taken out before it runs, so work that schedules or advances the time again does not
            // meet its own entry.
            auto node = due_.extract(due_.begin());
            now = node.key();
            node.mapped()();
        }
        // An `until` in the past does not turn the clock back.
        now = std::max(now, until);
    }
    void advance_by(std::uint64_t ms) { advance_to(now + ms); }
    // Half the range leaves room for work that adds its delay to the clock; the sum does not wrap
    // round to an early time.
    void run_everything() { advance_to(std::numeric_limits<std::uint64_t>::max() / 2); }
    std::size_t waiting() const { return due_.size(); }

    std::uint64_t now = 1'700'000'000'000;
    std::vector<std::chrono::milliseconds> pauses;

private:
    struct NoCall final : DelayedCall {
        void abort() override {}
    };
    std::multimap<std::uint64_t, std::function<void()>> due_;
};

} // namespace ov::app::recording::test
