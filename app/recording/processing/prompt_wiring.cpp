/*
 * Ties the language question to the processing context in both directions. The prompts get
 * callbacks that emit, finalise, re-send or complete a take through the context, and the context
 * gets two callbacks that hand transcripts and recording starts to the prompts. Settings,
 * indicator and scheduler are taken from the context's services once, when the two are connected.
 */
#include "app/recording/processing/prompt_wiring.hpp"

#include "app/recording/processing/finalize.hpp"
#include "app/recording/processing/transcription_processor.hpp"

namespace ov::app::recording {

std::shared_ptr<LanguagePrompts> connect_language_prompts(const std::shared_ptr<ProcessingContext>& context)
{
    // The context's callbacks below capture the prompts strongly, so the prompts' callbacks
    // capture the context weakly; strong captures on both sides would form a cycle in which
    // neither is freed.
    const std::weak_ptr<ProcessingContext> weak_processing = context;
    auto prompts = LanguagePrompts::create({
        .settings = context->services().settings,
        .indicator = context->services().indicator,
        .schedule = context->services().schedule,
        .emit_final =
            [weak_processing](const TakeJob& job, const TranscriptionResult& result) {
                if (auto processing = weak_processing.lock())
                    emit_transcription_final(*processing, job.take_id, result);
            },
        .finalize =
            [weak_processing](const TakeJob& job, const std::string& text,
                              const TranscriptionResult& result, const std::optional<std::string>& chosen,
                              const std::string& detection) -> std::optional<ProcessingFailure> {
                auto processing = weak_processing.lock();
                if (!processing)
                    return std::nullopt;
                return finalize_transcription(*processing, job, text, result, chosen, detection);
            },
        .resend =
            [weak_processing](std::shared_ptr<const Pcm> pcm, const std::string& language,
                              std::chrono::milliseconds wait) -> UploadResult {
                auto processing = weak_processing.lock();
                // With the context gone nothing can be sent, yet the caller still needs a result,
                // so it gets a cancellation.
                if (!processing)
                    return std::unexpected(ov::backend::TranscriptionError::cancelled());
                // The chosen language goes in as the override, so it wins over the settings'
                // language for this upload.
                return resend_entire_take(*processing, pcm, language, wait);
            },
        .processing_complete =
            [weak_processing](const TakeJob& job, std::optional<std::string_view> reason) {
                if (auto processing = weak_processing.lock())
                    post_processing_complete(*processing, job, reason);
            },
    });
    context->set_confirm_language([prompts](const TakeJob& job, std::shared_ptr<const Pcm> pcm,
                                               const TranscriptionResult& result) {
        return prompts->confirm_language(job, std::move(pcm), result);
    });
    context->set_on_new_recording([prompts] { prompts->on_new_recording_started(); });
    return prompts;
}

} // namespace ov::app::recording
