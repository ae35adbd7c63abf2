/*
 * Inserts a text into the target application by typing or pasting, as the settings for that target
 * say, and reports how it went. InserterService::insert picks the mode and the shortcut, prepares
 * the text, marks the insertion as under way and settles what becomes of an earlier clipboard
 * restore. An Insertion object then runs the attempt with its fallbacks and collects method,
 * notes, error code and failure text. After a success the target is recorded and the listener
 * told. State that outlasts one insertion sits in the shared InserterCore, and each change to it
 * goes through with_state.
 */
#include "app/recording/inserter/inserter_service.hpp"
#include "core/base/error.hpp"

#include "app/recording/inserter/clipboard_paste.hpp"
#include "app/recording/inserter/insert_texts.hpp"
#include "core/base/scope_exit.hpp"
#include "core/log/log.hpp"

#include <exception>

namespace ov::app::recording {
namespace {

using ov::core::InsertionMode;
using ov::platform::PasteShortcut;
using ov::platform::PlatformError;
using ov::platform::SpaceHandling;
using ov::platform::TypeOptions;
using namespace std::chrono_literals;

constexpr auto kModifierWait = 2s;
// Two insertions starting closer than this call off the first one's clipboard restore.
constexpr std::uint64_t kBackToBackMs = 100;

const auto& inserter_log()
{
    static const auto logger = ov::log::get("orvane_lib::recording::inserter");
    return logger;
}

class NullListener final : public InsertionListener {
public:
    void on_inserted(const std::string&, const std::optional<FocusedApp>&) override {}
};

// The target's Shift+Space answer: asked at most once per insertion, and only when a text needs it.
class SpaceHandlingCell {
public:
    SpaceHandlingCell(ov::platform::InputBackend& input, const std::optional<FocusedApp>& target)
        : input_(input),
          target_(target)
    {
    }
    // The flag is set after the platform has answered, so a call that throws is not remembered as
    // an answer. Later calls return the stored value without asking again.
    const SpaceHandling& get()
    {
        if (!asked_) {
            value_ = input_.types_space_with_shift(target_);
            asked_ = true;
        }
        return value_;
    }

private:
    ov::platform::InputBackend& input_;
    // A reference, as in Insertion below: the caller's target has to outlive this object.
    const std::optional<FocusedApp>& target_;
    SpaceHandling value_{};
    bool asked_ = false;
};

InsertionMode mode_for(const ov::core::ConfigManager& settings, const std::optional<FocusedApp>& target)
{
    // A local copy of the paste settings; find points into it, so the mode is returned by value
    // before the copy goes away.
    const auto paste = settings.user_config().textInsertion.paste;
    if (target)
        if (const auto* mode = paste.modeMap.find(target->app_id))
            return *mode;
    return paste.defaultMode;
}

InsertFailure default_failure(const std::optional<FocusedApp>& target)
{
    if (target)
        return insert_failed_text(std::nullopt, target->app_id, target->display_name);
    return insert_failed_text(std::nullopt, std::nullopt, "");
}

// One insertion from its open report to its last fallback; true when the text went in.
class Insertion {
public:
    // Keeps references to the core, the target and the text, so all three must outlive the object.
    // The text is the unprepared one, which is what a paste sends even when typing was tried
    // first.
    Insertion(InserterCore& core, const std::optional<FocusedApp>& target, const std::string& text,
              PasteShortcut shortcut, bool option_a, bool option_b)
        : core_(core),
          target_(target),
          text_(text),
          shortcut_(shortcut),
          option_a_(option_a),
          option_b_(option_b)
    {
    }

    // Types the prepared text and chooses by error kind what follows a failure: an elevated target
    // or lost focus ends the insertion, untypeable characters lead to a paste, and other errors
    // lead to a paste only outside Wayland.
    bool type(const std::string& prepared, TypeOptions options)
    {
        // Keys the user still holds, such as those of a shortcut that started the insertion, would
        // otherwise change what the typed characters mean.
        if (core_.wayland_session())
            core_.input().wait_modifiers_released(kModifierWait);
        auto typed = core_.attempt_typing(prepared, options);
        if (typed) {
            succeed("type", false);
            return true;
        }
        const PlatformError& error = typed.error();
        switch (error.kind()) {
        case PlatformError::Kind::TargetElevated:
        case PlatformError::Kind::FocusLost: return fail(error);
        case PlatformError::Kind::UnsupportedCharacters:
            inserter_log()->warn(
                "Type mode can't type {} characters with the current keyboard layout (sample {}), so pasting "
                "instead [{}]",
                error.characters().size(), sample_untypeable_chars(error.characters()), ov::Code::Ins05);
            notes_.emplace_back(ov::code_text(ov::Code::Ins05));
            return fallback_paste(error, options);
        case PlatformError::Kind::Message:
            // Stored before the fallthrough, so that the platform's text is already there if the
            // paste fallback is refused as well.
            failure_ = insert_failed_text(error.text(), std::nullopt, "");
            [[fallthrough]];
        case PlatformError::Kind::Failed:
            // On Wayland the insertion ends here without a paste. For a Message error the text set
            // below is the same one again; for Failed it is one of the fixed sentences.
            if (core_.wayland_session()) {
                failure_ = insert_failed_text(typing_failure_user_text(error), std::nullopt, "");
                inserter_log()->warn("Type mode failed; nothing inserted ({}) [{}]", kind_label(error),
                                     ov::Code::Ins06);
                set_error_code(ov::Code::Ins06);
                return false;
            }
            notes_.emplace_back(ov::code_text(ov::Code::Ins07));
            return fallback_paste(error, options);
        }
        return fail(error);
    }

    bool paste(TypeOptions options)
    {
        // The options matter only if the paste fails and paste_saved types the text instead.
        auto pasted = paste_through_clipboard(paste_arguments(options, true));
        if (!pasted)
            return fail(pasted.error());
        if (pasted->typed_instead)
            succeed("type", true);
        else
            succeed(paste_method_label(shortcut_), false);
        return true;
    }

    // The report, once the insertion is over: how it went in, or why not.
    InsertOutcome outcome(bool succeeded) &&
    {
        // Moves the collected fields out, so the object is spent afterwards; the && on the method
        // makes the caller write std::move to say so.
        InsertOutcome closed{.succeeded = succeeded,
                             .method = std::move(method_),
                             .notes = std::move(notes_),
                             .error_code = std::move(error_code_),
                             .failure = {}};
        if (!succeeded && failure_)
            closed.failure = std::move(*failure_);
        return closed;
    }

    // A platform call that threw instead of answering.
    bool broke(const char* what)
    {
        inserter_log()->error("Insert failed in {}: {} [{}]", describe_insert_target(target_), what, ov::Code::Ins01);
        // A text gathered before the throw is kept, because paste_through_clipboard hands over its
        // report during unwinding too.
        keep_or_default_failure();
        set_error_code(ov::Code::Ins01);
        return false;
    }

private:
    // The paste path may cut first and fall back to typing; the paste that is
    // itself the typing path's fallback does neither.
    PasteArguments paste_arguments(TypeOptions options, bool paste_path) const
    {
        return {.type_options = options,
                .shortcut = shortcut_,
                .option_a = option_a_,
                .option_b = option_b_,
                .fallback_to_typing = paste_path,
                .cut_allowed = paste_path};
    }

    // Pastes after typing has failed. If this fails as well, the user reads about the typing
    // error, while the log names both kinds, typing first.
    bool fallback_paste(const PlatformError& typing_error, TypeOptions options)
    {
        auto pasted = paste_through_clipboard(paste_arguments(options, false));
        if (pasted) {
            succeed(pasted->typed_instead ? std::string_view("type") : paste_method_label(shortcut_), true);
            return true;
        }
        const PlatformError& paste_error = pasted.error();
        inserter_log()->warn("Type mode and paste fallback both failed ({}, {}) [{}]", kind_label(typing_error),
                             kind_label(paste_error), ov::Code::Ins08);
        set_error_code(ov::Code::Ins08);
        // For these two kinds no new text is made from the typing error: a text stored earlier
        // stays, and otherwise the default for the target is used.
        const auto kind = paste_error.kind();
        if (kind != PlatformError::Kind::TargetElevated && kind != PlatformError::Kind::FocusLost)
            failure_ = insert_failed_text(typing_failure_user_text(typing_error), std::nullopt, "");
        // A refused paste after a typing failure that left no notice still tells the user something.
        keep_or_default_failure();
        return false;
    }

    // Ends the insertion with the code that belongs to the error's kind. A Message error replaces
    // any earlier text with its own; the other kinds keep what is there or take the default.
    bool fail(const PlatformError& error)
    {
        if (error.kind() == PlatformError::Kind::Message)
            failure_ = insert_failed_text(error.text(), std::nullopt, "");
        keep_or_default_failure();
        inserter_log()->error("Insert failed in {}: {} [{}]", describe_insert_target(target_), kind_label(error),
                              kind_code(error));
        set_error_code(kind_code(error));
        return false;
    }

    // The paste's notes and failure text join this insertion's, a throw included.
    std::expected<Pasted, PlatformError> paste_through_clipboard(const PasteArguments& arguments)
    {
        PasteReport report;
        // Declared after the report, so it runs while the report still exists. The return value
        // has been built by then, and only notes and failure are taken here. An empty failure does
        // not wipe a text stored by the typing attempt.
        const ov::ScopeExit absorb([&] {
            notes_.insert(notes_.end(), report.notes.begin(), report.notes.end());
            if (report.failure)
                failure_ = std::move(report.failure);
        });
        paste_via_clipboard(core_, text_, arguments, report);
        return std::move(report.result);
    }

    void keep_or_default_failure()
    {
        if (!failure_)
            failure_ = default_failure(target_);
    }

    // Drops the failure text left by an attempt that a fallback made good. A paste that ended in
    // typing gets the method "type via fallback".
    void succeed(std::string_view label, bool via_fallback)
    {
        method_ = method_label(label, via_fallback);
        failure_.reset();
    }

    void set_error_code(ov::Code code) { error_code_ = std::string(ov::code_text(code)); }

    InserterCore& core_;
    const std::optional<FocusedApp>& target_;
    const std::string& text_;
    const PasteShortcut shortcut_;
    const bool option_a_;
    const bool option_b_;
    // This insertion's own report.
    std::string method_{};
    std::vector<std::string> notes_{};
    std::optional<std::string> error_code_{};
    std::optional<InsertFailure> failure_{};
};

} // namespace

std::shared_ptr<InsertionListener> null_insertion_listener()
{
    return std::make_shared<NullListener>();
}

InserterService::InserterService(InserterParts parts)
    : settings_(std::move(parts.settings)),
      core_(std::make_shared<InserterCore>(std::move(parts.platform), parts.wayland_session, std::move(parts.timing))),
      listener_(parts.listener ? std::move(parts.listener) : null_insertion_listener())
{
}

void InserterService::set_listener(std::shared_ptr<InsertionListener> listener)
{
    std::lock_guard lock(listener_mutex_);
    // A null pointer becomes the listener that does nothing, here as in the constructor, so
    // tell_listener can call it without a check.
    listener_ = listener ? std::move(listener) : null_insertion_listener();
}

InsertOutcome InserterService::insert_text(const InsertRequest& request)
{
    return insert(request.target, request.text, request.option_a, request.option_b);
}

// Runs one insertion from start to end on the calling thread. The target is taken by value, so the
// references that SpaceHandlingCell and Insertion keep to it stay valid for the whole call.
InsertOutcome InserterService::insert(std::optional<FocusedApp> target, const std::string& text, bool option_a,
                                      bool option_b)
{
    auto& input = core_->input();

    // How: the target's mode, and the keystroke that pastes into it.
    const InsertionMode mode = mode_for(*settings_, target);
    const bool typing = mode == InsertionMode::Type;
    // Typing needs a shortcut as well, since it may fall back to pasting; only the plain-text mode
    // fixes the shortcut without asking the platform.
    PasteShortcut shortcut = PasteShortcut::Default;
    if (mode == InsertionMode::PlainText)
        shortcut = PasteShortcut::PlainText;
    else if (mode == InsertionMode::Default || typing)
        shortcut = input.paste_shortcut_for(target);

    // What: typing sends plain spaces, and no line breaks where the target must not get them.
    SpaceHandlingCell space(input, target);
    std::string prepared = text;
    if (typing) {
        prepared = replace_no_break_spaces(text);
        // The target is asked only if there is a line break to flatten, and the answer is reused
        // for the Shift+Space option below.
        if (has_line_break(prepared) && space.get().flatten_line_breaks)
            prepared = flatten_line_breaks(prepared);
    }

    // Set before the gate is passed. A restore that has not yet made its check under the gate then
    // sees the flag and waits again; one that is past it is waited for below.
    core_->with_state([](InsertionState& state) { state.in_progress = true; });

    // A restore that is writing the clipboard finishes first; the insertion does not hold the gate.
    {
        std::lock_guard gate(core_->insert_gate());
    }
    const auto now = core_->timing().wall_ms();
    core_->with_state([now](InsertionState& state) {
        // A clock set back would wrap the unsigned difference, so the gap then counts as 0. A
        // start at 1080 after one at 1000 has a gap of 80 and calls the restore off; at 1100 the
        // gap is 100 and it stays.
        const auto gap = now >= state.last_start_ms ? now - state.last_start_ms : 0;
        state.last_start_ms = now;
        // Only the pending restore is dropped. The held backup stays until the end of this
        // insertion, so that a paste can still adopt it and schedule its own restore.
        if (gap < kBackToBackMs)
            state.pending_restore.reset();
    });

    Insertion insertion(*core_, target, text, shortcut, option_a, option_b);
    bool succeeded = false;
    try {
        const std::string& sent = typing ? prepared : text;
        // Without a space in the text the platform is not asked, and shift_space stays false. On
        // the typing path this looks at the prepared text, where no-break spaces have already
        // become plain ones.
        const TypeOptions options{.shift_space = has_space(sent) && space.get().shift_space, .shift_enter = true};
        succeeded = typing ? insertion.type(prepared, options) : insertion.paste(options);
    } catch (const std::exception& error) {
        succeeded = insertion.broke(error.what());
    }

    // Lets a due restore go ahead at its next check. If this insertion scheduled a restore,
    // pending_restore is set again and the backup remains for it.
    core_->with_state([](InsertionState& state) {
        state.in_progress = false;
        if (!state.pending_restore)
            state.held_backup.reset(); // called off and not handed on: the user's clipboard stays as it is
    });
    auto outcome = std::move(insertion).outcome(succeeded);

    if (succeeded) {
        if (target)
            record_recent_target(*target);
        // The listener gets the text as it was requested, not the version prepared for typing.
        tell_listener(text, target);
    }
    return outcome;
}

void InserterService::record_recent_target(const FocusedApp& target)
{
    // A refused identifier or a failed save changes nothing for the insertion.
    (void)settings_->record_recent_target(target.app_id, target.display_name, core_->timing().wall_ms());
}

void InserterService::tell_listener(const std::string& text, const std::optional<FocusedApp>& target)
{
    // Held while the callback runs, so set_listener waits for it to finish. A listener must not
    // call set_listener from on_inserted, because the same thread would lock this mutex twice.
    std::lock_guard lock(listener_mutex_);
    listener_->on_inserted(text, target);
}

} // namespace ov::app::recording
