#include "app/recording/processing/finalize.hpp"
#include "core/base/error.hpp"

#include "app/recording/processing/transcription_processor.hpp"
#include "backend/ai/command_runner.hpp"
#include "core/audio/pipeline.hpp"
#include "core/dictionary/engine.hpp"
#include "core/log/log.hpp"
#include "core/transcription/final_text.hpp"
#include "core/text/trim.hpp"

#include <algorithm>
#include <variant>

namespace ov::app::recording {
namespace {

using ov::text::trim_unicode_space;
using Json = nlohmann::ordered_json;

const std::shared_ptr<ov::log::Logger>& finalize_log()
{
    static const auto logger = ov::log::get("orvane_lib::recording::processor");
    return logger;
}

// The inserter's own code, or the general one when it named none.
std::string_view insert_failure_code(const InsertOutcome& outcome)
{
    return outcome.error_code ? std::string_view(*outcome.error_code) : ov::code_text(ov::Code::Ins01);
}

const std::shared_ptr<ov::log::Logger>& dictation_log()
{
    static const auto logger = ov::log::get("orvane_lib::dictation");
    return logger;
}

std::size_t code_points(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Json nullable(const std::optional<std::string>& text)
{
    return text ? Json(*text) : Json(nullptr);
}

// The personal dictionary over a snapshot of the stored entries.
std::string personal_dictionary(const ProcessingServices& services, const std::string& text)
{
    const auto entries = services.settings ? services.settings->get_dictionary_settings().entries
                                           : std::vector<ov::core::DictionaryEntry>{};
    return ov::core::dictionary::apply_dictionary(text, entries);
}

struct Inserted {};
struct NothingInserted {};
struct HeldBack {}; // the onboarding only captures: nothing is inserted on purpose
struct WindowNotBack {}; // the take's window could not be brought back: nothing was tried
using InsertionResult = std::variant<Inserted, NothingInserted, HeldBack, InsertFailure, WindowNotBack>;

// Whether the take's text landed (inserted, or held back on purpose), and why not, for the user.
Finalized finalized(const InsertionResult& result)
{
    Finalized out{.landed = std::holds_alternative<Inserted>(result) || std::holds_alternative<HeldBack>(result)};
    if (const auto* failure = std::get_if<InsertFailure>(&result))
        out.not_inserted = NotInserted{.failure = *failure};
    else if (std::holds_alternative<WindowNotBack>(result))
        out.not_inserted = NotInserted{.failure = insert_failed_text(std::string(kRefocusFailedText), std::nullopt, ""),
                                       .window_not_back = true};
    return out;
}

// Presents the take's window again and lets the focus settle.
Refocused refocus_target_app(ProcessingContext& context, const TakeJob& job, RefocusMoment moment)
{
    return context.services().focus->refocus(job.target, moment);
}

void return_focus_after_insert(ProcessingContext& context, const TakeJob& job)
{
    if (auto refocused = refocus_target_app(context, job, RefocusMoment::AfterInsert); !refocused)
        finalize_log()->warn("Couldn't return focus to the target app after inserting [{}]", refocused.error().code);
}

// Hides the indicator around the insertion on Wayland, where it could take the focus.
class TemporaryHide {
public:
    TemporaryHide(ProcessingContext& context, const TakeJob& job) : indicator_(*context.services().indicator)
    {
        if (!job.indicator_session || !context.services().wayland)
            return;
        if (!indicator_.exists()) {
            finalize_log()->warn("No indicator to hide around the insertion; inserting anyway");
            return;
        }
        hidden_ = indicator_.temporary_hide(*job.indicator_session);
    }
    ~TemporaryHide()
    {
        if (hidden_)
            indicator_.end_temporary_hide();
    }
    TemporaryHide(const TemporaryHide&) = delete;
    TemporaryHide& operator=(const TemporaryHide&) = delete;

private:
    IndicatorPort& indicator_;
    bool hidden_ = false;
};

// Refocus failed before anything went in: the take ends, for the user to be told.
void log_refocus_failure(const TakeJob& job, const ov::Error& error)
{
    finalize_log()->warn("Couldn't refocus the target app before inserting; nothing inserted [{}]", error.code);
    log_dictation_failure(job.trace, error.code);
}

// Brings the take's window back; Inserted when the text may go in, otherwise
// how the take ends here: the refocus failed, the take was cancelled, or the
// onboarding only captures.
InsertionResult ready_to_insert(ProcessingContext& context, const TakeJob& job)
{
    if (auto refocused = refocus_target_app(context, job, RefocusMoment::BeforeInsert); !refocused) {
        log_refocus_failure(job, refocused.error());
        return WindowNotBack{};
    }
    if (job.cancelled()) {
        post_processing_complete(context, job);
        return NothingInserted{};
    }
    if (job.first_run_capture && job.first_run_capture->load()) {
        post_processing_complete(context, job);
        return HeldBack{};
    }
    return Inserted{};
}

InsertionResult insert_with_refocus(ProcessingContext& context, const std::string& text, const TakeJob& job)
{
    const auto& services = context.services();
    if (auto ready = ready_to_insert(context, job); !std::holds_alternative<Inserted>(ready))
        return ready;
    if (text.empty()) {
        finalize_log()->info("Nothing inserted: text empty after processing");
        post_processing_complete(context, job);
        return NothingInserted{};
    }
    context.remember_last_transcription(text);
    if (job.trace)
        job.trace->with([](DictationTrace& t) { t.insertion_started_ms = ov::core::audio::system_wall_ms(); });
    const InsertOutcome outcome = services.focus->inserter()->insert_text({.text = text, .target = job.focused_app});
    if (!outcome.succeeded) {
        log_dictation_failure(job.trace, insert_failure_code(outcome));
        return outcome.failure;
    }
    if (job.trace)
        job.trace->with([&](DictationTrace& t) {
            t.inserted_ms = ov::core::audio::system_wall_ms();
            t.insert_method = outcome.method;
            t.notes.insert(t.notes.end(), outcome.notes.begin(), outcome.notes.end());
            if (dictation_log()->should_log(ov::log::Level::Info))
                dictation_log()->info("{}", dictation_success_line(t, code_points(text)));
        });
    services.notices->emit_main("paste-preferences-updated", nullptr);
    return_focus_after_insert(context, job);
    return Inserted{};
}

// What the indicator shows once the text is in.
void after_insertion(ProcessingContext& context, const TakeJob& job,
                     const std::optional<ov::core::transcription::FormatDiff>& diff)
{
    const auto& services = context.services();
    if (diff) {
        if (services.settings->get_magic_formatter_silent()) {
            if (job.indicator_session)
                services.indicator->hide_if_current(*job.indicator_session, "post-processing-silent");
        } else if (job.indicator_session) {
            services.indicator->magic_format_diff(*job.indicator_session, diff->original, diff->formatted,
                                                  services.settings->get_magic_format_diff_expanded());
        }
        return;
    }
    if (services.settings->get_correction_learning_enabled()) {
        if (auto suggestion = services.dictionary->queued_suggestion()) {
            if (job.indicator_session)
                services.indicator->dictionary_suggestion(*job.indicator_session, suggestion->first,
                                                          suggestion->second);
            return;
        }
    }
    post_processing_complete(context, job);
}

// The answer of an AI command goes where the dictation would have gone.
InsertionResult insert_ai_reply(ProcessingContext& context, const TakeJob& job, const std::string& answer,
                                ov::core::transcription::AiMode mode, std::int64_t started_ms)
{
    const auto& services = context.services();
    if (auto ready = ready_to_insert(context, job); !std::holds_alternative<Inserted>(ready))
        return ready;
    const std::string text = trim_unicode_space(answer);
    context.remember_last_transcription(text);
    const InsertOutcome outcome = services.focus->inserter()->insert_text({.text = text, .target = job.focused_app});
    if (!outcome.succeeded) {
        log_dictation_failure(job.trace, insert_failure_code(outcome));
        return outcome.failure;
    }
    ov::backend::ai::log_ai_command_summary(ov::backend::ai::AiSummaryStatus::Ok, mode, code_points(text), started_ms,
                                            static_cast<std::int64_t>(ov::core::audio::system_wall_ms()),
                                            outcome.method);
    services.notices->emit_main("paste-preferences-updated", nullptr);
    return_focus_after_insert(context, job);
    post_processing_complete(context, job);
    return Inserted{};
}

Finalized run_ai_command(ProcessingContext& context, const TakeJob& job, const std::string& text,
                         ov::core::transcription::AiCommand command)
{
    const auto& services = context.services();
    if (!services.ai_send)   // only a build without the web service has no sender
        return {.failure = ProcessingFailure{.reason = ov::backend::FailureReason::Command,
                                             .message = std::string(ov::backend::ai::kConnectionFailedText),
                                             .kind = ov::backend::FailureKind::Network,
                                             .cause = ov::backend::FailureCause::ConnectionFailed}};
    const auto selection = services.focus->selection_reader(job.target.window_id);
    const ov::backend::ai::AiCommandServices ai{
        .selection = selection.get(),
        .has_session = [session = services.session] { return session->has_session(); },
        .send = services.ai_send};
    const ov::backend::ai::AiTake take{.target_app = job.focused_app,
                                       .cancelled = [&job] { return job.cancelled(); },
                                       .cancel = job.slot.source.token().stop_token()};
    const auto mode = command.mode;
    auto outcome = ov::backend::ai::run_ai_command(ai, text, take, std::move(command));
    if (auto* failure = std::get_if<ProcessingFailure>(&outcome))
        return {.failure = std::move(*failure)};
    if (const auto* no_selection = std::get_if<ov::backend::ai::AiNoSelection>(&outcome))
        log_dictation_failure(job.trace, no_selection->code);
    const auto* answered = std::get_if<ov::backend::ai::AiAnswered>(&outcome);
    if (!answered) {
        post_processing_complete(context, job);
        return {};
    }
    Json payload{{"text", answered->answer},
                 {"originalTranscription", text},
                 {"aiMode", ov::core::transcription::to_string(mode)},
                 {"takeId", job.take_id}};
    add_saved_audio_fields(payload, job.saved_audio ? job.saved_audio->wait() : SavedAudioSlot::Result{});
    services.notices->emit_main("transcription-complete", std::move(payload));
    TemporaryHide hide(context, job);
    return finalized(insert_ai_reply(context, job, answered->answer, mode, answered->started_ms));
}

// The transcript's final text from the settings of now: a command or the dictation.
ov::core::transcription::FinalText compose(const ProcessingServices& services, const TranscriptionResult& result,
                                           const std::string& corrected,
                                           const std::optional<std::string>& chosen_language,
                                           const std::string& detection_language)
{
    const auto user = services.settings->user_config();
    const std::string effective = services.settings->resolve_effective_language();
    ov::core::transcription::FinalTextInput input{
        .heard = result.text,
        .corrected = corrected,
        .original = result.originalTranscription ? std::optional<std::string_view>(*result.originalTranscription)
                                                 : std::nullopt,
        .ai_mode = result.aiMode ? std::optional<std::string_view>(*result.aiMode) : std::nullopt,
        .commands_enabled = user.aiCommandModesEnabled,
        .command_language = detection_language,
        .user_name = user.userName ? std::optional<std::string_view>(*user.userName) : std::nullopt,
        .tone = services.settings->get_tone_preset(),
        .chosen_language = chosen_language ? std::optional<std::string_view>(*chosen_language) : std::nullopt,
        .effective_language = effective};
    try {
        return ov::core::transcription::compose_final_text(input);
    } catch (const std::exception& error) {
        finalize_log()->warn("AI command detection failed: {}", error.what());
    }
    input.commands_enabled = false;
    return ov::core::transcription::compose_final_text(input);
}

} // namespace

std::string personal_dictionary(const ProcessingContext& context, const std::string& text)
{
    return personal_dictionary(context.services(), text);
}

void emit_transcription_final(ProcessingContext& context, std::uint64_t take_id, const TranscriptionResult& result,
                              const std::string& corrected)
{
    const auto& services = context.services();
    Json payload{{"text", corrected},
                 {"originalTranscription", result.originalTranscription.value_or(result.text)},
                 {"aiMode", nullable(result.aiMode)},
                 {"detectedLanguage", nullable(result.detectedLanguage)},
                 {"takeId", take_id}};
    services.notices->emit_main("transcription-final", std::move(payload));
}

Finalized finalize_transcription(ProcessingContext& context, const TakeJob& job, const TranscriptionResult& result,
                                 const std::string& corrected, const std::optional<std::string>& chosen_language,
                                 const std::string& detection_language)
{
    const auto& services = context.services();
    auto composed = compose(services, result, corrected, chosen_language, detection_language);
    if (auto* command = std::get_if<ov::core::transcription::SpokenCommand>(&composed)) {
        auto request = ov::core::transcription::command_for(
            std::move(command->trigger), [focus = services.focus] { return focus->read_clipboard(); });
        request.userName = std::move(command->user_name);
        return run_ai_command(context, job, result.text, std::move(request));
    }
    if (job.cancelled()) {
        post_processing_complete(context, job);
        return {};
    }
    if (job.trace)
        job.trace->with([&](DictationTrace& t) { t.language = result.detectedLanguage; });
    const auto& dictation = std::get<ov::core::transcription::Dictation>(composed);

    Json payload{{"text", dictation.display},
                 {"originalTranscription", dictation.original},
                 {"aiMode", nullable(dictation.ai_mode)},
                 {"detectedLanguage", nullable(result.detectedLanguage)},
                 {"takeId", job.take_id}};
    add_saved_audio_fields(payload, job.saved_audio ? job.saved_audio->wait() : SavedAudioSlot::Result{});
    services.notices->emit_main("transcription-complete", std::move(payload));

    InsertionResult inserted = NothingInserted{};
    {
        TemporaryHide hide(context, job);
        inserted = insert_with_refocus(context, dictation.insertion, job);
    }
    if (std::holds_alternative<Inserted>(inserted))
        after_insertion(context, job, dictation.diff);
    return finalized(inserted);
}

void add_saved_audio_fields(nlohmann::ordered_json& payload, const SavedAudioSlot::Result& saved)
{
    if (!saved.audio_file || !payload.is_object())
        return;
    payload["audioFile"] = *saved.audio_file;
    payload["audioLowVolume"] = saved.low_volume;
    payload["audioClipping"] = saved.clipping;
}

} // namespace ov::app::recording
