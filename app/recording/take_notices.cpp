/*
 * Tells the user why a take gave no text, over two channels: the indicator, which needs a session
 * id, and a notification, which does not. tell_take_end goes through the optional parts of the
 * outcome and passes over those that are unset. The processing view has to be ended whenever no
 * failure notice takes its place, so report_insertion_failure returns whether it put one on the
 * indicator.
 */
#include "app/recording/take_notices.hpp"

#include "core/text/trim.hpp"

#include <fmt/format.h>

namespace ov::app::recording {

namespace {

constexpr std::uint32_t kAnswerFailureNoticeMs = 3500;

void end_processing_view(IndicatorPort& indicator, const std::optional<std::string>& session)
{
    // A take without a session has no view to end.
    if (session)
        indicator.processing_complete(*session, "processing-complete");
}

// The failure on the indicator when it can show it, and as a notification;
// true when the indicator shows it.
bool report_insertion_failure(IndicatorPort& indicator, UserNoticePort& notices, const InsertFailure& failure,
                              const std::optional<std::string>& session)
{
    using ov::text::trim_unicode_space;
    // The body is sent as a notification for each kind. The notice stays empty for Generic, so
    // that kind does not reach the indicator and the caller ends the view.
    std::string body;
    std::optional<InsertionFailureNotice> notice;
    switch (failure.kind) {
    case InsertFailure::Kind::Generic:
        body = "Could not insert text into the focused application. Check insertion mode and try again.";
        break;
    case InsertFailure::Kind::ElevatedTarget: {
        body = failure.message;
        // Trimmed before the empty check, so a missing name and one made only of spaces both give
        // "The target app is running as administrator."
        const std::string name = trim_unicode_space(failure.app_name.value_or(""));
        notice = InsertionFailureNotice{
            .kind = "windows-admin-target",
            .title = "Paste blocked",
            .body = fmt::format("{} is running as administrator. Run Orvane as administrator to paste here.",
                                name.empty() ? "The target app" : name),
            .duration_ms = 7000,
            .action = std::nullopt};
        break;
    }
    case InsertFailure::Kind::Detailed: {
        body = failure.message;
        notice = InsertionFailureNotice{.kind = "generic",
                                        .title = "Text insertion failed",
                                        .body = failure.message,
                                        .duration_ms = 9000,
                                        .action = std::nullopt};
        // The id decides whether there is an action, the name only how it reads: an id with a
        // blank name still gets one, for "this app", while a blank id gets none.
        const std::string target = trim_unicode_space(failure.target_id.value_or(""));
        if (!target.empty()) {
            const std::string name = trim_unicode_space(failure.app_name.value_or(""));
            notice->action = NoticeAction{.target_id = target, .target_name = name.empty() ? "this app" : name};
        }
        break;
    }
    }
    // Takes both a notice and a session. With either missing the result is false, and the
    // notification below goes out all the same.
    const bool posted = notice && session;
    if (posted)
        indicator.insertion_failure(*session, *notice);
    notices.notify("Orvane: Text insertion failed", body);
    return posted;
}

} // namespace

void tell_no_transcript(IndicatorPort& indicator, UserNoticePort& notices, const TakeJob& job,
                        const ov::backend::FailureOutcome& shown)
{
    // Ended before the cancel check, so that a cancelled take does not leave its view processing.
    end_processing_view(indicator, job.indicator_session);
    if (job.cancelled())
        return;
    notices.notify(fmt::format("Orvane: {}", shown.title), shown.text);
}

void tell_take_end(IndicatorPort& indicator, UserNoticePort& notices, const TakeJob& job, const TakeOutcome& outcome)
{
    // The parts are checked one after another, not as alternatives.
    if (outcome.no_transcript)
        tell_no_transcript(indicator, notices, job, *outcome.no_transcript);
    if (const auto& missed = outcome.not_inserted) {
        const bool shown = report_insertion_failure(indicator, notices, missed->failure, job.indicator_session);
        // Nothing was tried when the window could not be brought back: the view ends either way.
        if (!shown || missed->window_not_back)
            end_processing_view(indicator, job.indicator_session);
    }
    // The question was only put on an indicator session, which shows why nothing came.
    if (outcome.answer_not_transcribed && job.indicator_session)
        indicator.insertion_failure(*job.indicator_session,
                                    {.kind = "generic",
                                     .title = "Couldn't transcribe",
                                     .body = "We couldn't re-transcribe that recording. Nothing was inserted.",
                                     .duration_ms = kAnswerFailureNoticeMs});
}

} // namespace ov::app::recording
