/*
 * Carries one AI command from transcript to outcome: it captures the selection for a rewrite,
 * checks the session, sends the request with retries and sorts the reply into an answer, an empty
 * answer, a cancellation or a failure. Cancelled and empty results after sending log their summary
 * here. An answer instead carries its start time back, so the summary can be logged later with the
 * insert method.
 */
#include "backend/ai/command_runner.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>

namespace ov::backend::ai {

namespace {

constexpr std::string_view kCommandFailureCode = ov::code_text(ov::Code::Trx06);

const auto& processor_log()
{
    // Created on the first call and then shared; C++ makes this initialisation thread-safe.
    static const auto log = ov::log::get("orvane_lib::recording::processor");
    return log;
}

const auto& dictation_log()
{
    static const auto log = ov::log::get("orvane_lib::dictation");
    return log;
}

std::int64_t system_now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The application's name for people, else its identifier.
std::string target_name(const std::optional<ov::core::desktop::FocusedApp>& app)
{
    if (app && !app->display_name.empty())
        return app->display_name;
    if (app && !app->app_id.empty())
        return app->app_id;
    return "an unknown app";
}

} // namespace

std::string_view to_string(AiSummaryStatus status)
{
    switch (status) {
    case AiSummaryStatus::Ok: return "ok";
    case AiSummaryStatus::Cancelled: return "cancelled";
    case AiSummaryStatus::Empty: return "empty";
    }
    return "ok";
}

std::string ai_command_summary(AiSummaryStatus status, AiMode mode, std::size_t chars, std::int64_t elapsed_ms,
                               std::optional<std::string_view> insert_method)
{
    // With 42 characters in 900 ms the line ends in "42 chars, total 900ms", followed by the
    // insert method when there is one.
    std::string line = fmt::format("command {}: {}, {} chars, total {}ms", to_string(status),
                                   core::transcription::to_string(mode), chars, elapsed_ms);
    if (insert_method)
        line += fmt::format(", insert {}", *insert_method);
    return line;
}

void log_ai_command_summary(AiSummaryStatus status, AiMode mode, std::size_t chars, std::int64_t started_ms,
                            std::int64_t now_ms, std::optional<std::string_view> insert_method)
{
    // The wall clock can be set back during a command: a start of 5000 and an end of 4200 give 0,
    // not −800.
    const std::int64_t elapsed = now_ms > started_ms ? now_ms - started_ms : 0;
    dictation_log()->info("{}", ai_command_summary(status, mode, chars, elapsed, insert_method));
}

AiCommandOutcome run_ai_command(const AiCommandServices& services, std::string_view transcript, const AiTake& take,
                                AiCommand command)
{
    if (!services.send)
        throw std::invalid_argument("run_ai_command needs a sender");
    const auto cancelled = [&] { return take.cancelled && take.cancelled(); };
    const auto now = [&] { return services.now_ms ? services.now_ms() : system_now_ms(); };
    // Leaves before the start time is taken, so no summary is logged.
    if (cancelled())
        return AiCancelled{};
    const std::int64_t started = now();

    if (command.mode == AiMode::Rewrite) {
        NoSelectionReader nothing;
        SelectionReader& reader = services.selection ? *services.selection : nothing;
        SelectionOutcome selection = reader.read_selected_text();
        if (const auto* failed = std::get_if<SelectionFailed>(&selection)) {
            processor_log()->error("Rewrite needs selected text; none captured in {} ({}, {} attempts) [{}]",
                                   target_name(take.target_app), failed->reason, failed->attempts, failed->code);
            return AiNoSelection{.code = failed->code};
        }
        // `command` was passed by value, so this leaves the caller's copy alone. It must happen
        // before the request body is built from it.
        command.selectedText = std::get<SelectionCaptured>(selection).text;
    }

    // Comes after the selection, so a rewrite without selected text is reported as that even when
    // signed out.
    if (!services.has_session || !services.has_session())
        return ProcessingFailure{.reason = FailureReason::SignedOut, .message = std::string(kSessionExpiredText)};

    const auto exchange = send_with_retries(services.send, ai_request_body(transcript, command), take.cancel,
                                            services.sleep);
    // Only warns; the exchange is still interpreted below.
    if (exchange && !exchange->body.is_object())
        processor_log()->warn("AI reply (HTTP {}) is not a JSON object", exchange->status);
    AiResult result = interpret_ai_exchange(exchange);

    if (const auto* failure = std::get_if<AiFailure>(&result)) {
        // A request broken off by the user surfaces as a failure, so cancellation is tested before
        // any error is logged. A failure marked as canceled without a stop request on this take is
        // still treated as an error.
        if (cancelled() || (failure->canceled && take.cancel.stop_requested())) {
            log_ai_command_summary(AiSummaryStatus::Cancelled, command.mode, 0, started, now());
            return AiCancelled{};
        }
        if (failure->signed_out)
            return ProcessingFailure{.reason = FailureReason::SignedOut, .message = failure->text};
        processor_log()->error("Dictation failed ({}) [{}]", to_string(FailureReason::Command), kCommandFailureCode);
        return ProcessingFailure{.reason = FailureReason::Command, .message = failure->text, .cause = failure->cause};
    }

    const std::optional<std::string>& answer = std::get<AiAnswer>(result).text;
    // Tested before the late cancellation check, so an empty answer is reported as empty even if
    // the take was cancelled meanwhile.
    if (!answer || answer->empty()) {
        log_ai_command_summary(AiSummaryStatus::Empty, command.mode, 0, started, now());
        return AiEmptyAnswer{};
    }
    // Drops an answer that arrived after the user cancelled.
    if (cancelled()) {
        log_ai_command_summary(AiSummaryStatus::Cancelled, command.mode, 0, started, now());
        return AiCancelled{};
    }
    return AiAnswered{.answer = *answer, .started_ms = started};
}

} // namespace ov::backend::ai
