/*
 * Carries a take from its audio to a TakeOutcome. run transcribes it and passes the transcript to
 * settle_language, where decide chooses between finishing as heard, asking about the language and
 * stopping for a cancel; a picked language goes through answer and transcribe_again. The blocking
 * steps run through spawn_blocking, so the coroutine itself only waits. process and settle are the
 * blocking entrances and drive these coroutines with block_on. A cancel does not interrupt a step
 * by itself: cancelled() is read again between steps.
 */
#include "app/recording/take_pipeline.hpp"
#include "core/base/error.hpp"

#include "app/recording/processing/take_timing.hpp"
#include "app/recording/processing/transcription_processor.hpp"
#include "core/audio/pipeline.hpp"
#include "core/log/log.hpp"
#include "core/transcription/language_question.hpp"

#include <utility>
#include <variant>

namespace ov::app::recording {
namespace {

using ov::core::async::Runtime;

const auto& processor_log()
{
    static const auto log = ov::log::get("orvane_lib::recording::processor");
    return log;
}

// What the transcript does before any answer: go on as heard (in the language
// setting), put the question, or nothing more (the take was cancelled).
struct AsHeard {
    // Handed to steps.finish as the detection language when no language was chosen.
    std::string language_setting;
};
struct Asked {
    OpenQuestion question;
};
struct Ended {};
using Decision = std::variant<AsHeard, Asked, Ended>;

// The corrected text is an out parameter because steps.finish needs it after the decision has been
// returned. It is filled before the first return, so it is set whichever decision comes back.
Decision decide(LanguagePrompts& prompts, const LanguageSteps& steps, const TakeJob& take,
                const std::shared_ptr<const Pcm>& audio, const TranscriptionResult& result, std::string& corrected)
{
    // Announcing comes first, so the final transcript is emitted even for a take that turns out to
    // be cancelled.
    corrected = steps.announce(take, result);
    if (take.cancelled()) {
        // Nothing runs for the take after Ended, so its processing has to be completed here.
        steps.complete(take, std::nullopt);
        return Ended{};
    }

    const auto settings = read_language_settings(prompts.services().settings);
    // A cancel that arrives now is finalisation's to honour.
    if (take.cancelled())
        return AsHeard{settings.language};

    // Stays unset when the transcript names no language, rather than becoming an empty string.
    std::optional<std::string_view> detected;
    if (result.detectedLanguage)
        detected = *result.detectedLanguage;
    const auto question = ov::core::transcription::wrong_language_question({
        .language_setting = settings.language,
        .keyboard_language_known = settings.keyboard_language_known,
        .favourites = settings.favourites,
        .detected = detected,
        .text = result.text,
    });
    if (!question)
        return AsHeard{settings.language};

    // Without a session, audio to send again, or an indicator to ask on, the
    // user could never answer: insert what was heard rather than lose it.
    if (!take.indicator_session || !audio || audio->empty() || !prompts.services().indicator->exists()) {
        ov::core::transcription::log_question_not_asked(*question);
        return AsHeard{settings.language};
    }

    ov::core::transcription::log_question_asked(*question);
    std::vector<LanguageCandidate> candidates;
    candidates.reserve(question->candidates.size());
    for (const auto& candidate : question->candidates)
        candidates.push_back({candidate.code, candidate.name});
    return Asked{prompts.ask(take, std::move(candidates))};
}

// The take as the answer works on it: ending the question from now on (a
// newer question, a new recording) cancels it too.
TakeJob bind_question_cancellation(const TakeJob& take, std::shared_ptr<const std::atomic<bool>> superseded)
{
    // The flag goes on a copy, so ending the question does not cancel the take the caller holds.
    TakeJob bound = take;
    bound.slot.also_cancelled = std::move(superseded);
    return bound;
}

// Re-transcribes in the chosen language and finalises; none when nothing was finalised.
std::optional<Finalized> transcribe_again(const LanguageSteps& steps, const TakeJob& take,
                                          const std::shared_ptr<const Pcm>& audio, const std::string& language)
{
    // The question can end between the pick and this point; checking here saves a useless upload.
    if (take.cancelled())
        return std::nullopt;
    const auto reply = steps.resend(audio, language, take_timing(audio ? audio->size() : 0).whole_take_wait());
    // Three things can fail in turn: the upload, the service and the finish. Each logs a warning
    // and gives none, while no speech and a cancel give none without a warning.
    if (!reply) {
        processor_log()->warn("Re-transcribing in {} failed ({}) [{}]", language,
                              ov::backend::transcription_error_label(reply.error()), ov::Code::Trx08);
        return std::nullopt;
    }
    switch (reply->kind) {
    case TranscriptionOutcome::Kind::ServiceFailed:
        processor_log()->warn("Re-transcribing in {} failed (service) [{}]", language, ov::Code::Trx08);
        return std::nullopt;
    case TranscriptionOutcome::Kind::NoSpeech: return std::nullopt;
    case TranscriptionOutcome::Kind::Transcribed: break;
    }

    const auto& result = reply->result;
    // The new transcript is announced like the first one, so the take emits a second final text,
    // with the dictionary applied afresh.
    const std::string corrected = steps.announce(take, result);
    if (take.cancelled())
        return std::nullopt;
    // The chosen language is passed twice, as the choice and as the detection language. The path
    // taken as heard passes no choice and the language setting instead.
    auto finalized = steps.finish(take, result, corrected, language, language);
    // A failed finish is reduced to no result, so after an answer it does not come out as
    // Settled::failure.
    if (finalized.failure) {
        processor_log()->warn("Re-transcribing in {} failed ({}) [{}]", language,
                              ov::backend::to_string(finalized.failure->reason), ov::Code::Trx08);
        return std::nullopt;
    }
    return finalized;
}

// The pick is worked on; its question leaves the indicator's slot at the end.
Settled answer(LanguagePrompts& prompts, const LanguageSteps& steps, const TakeJob& take,
               const std::shared_ptr<const Pcm>& audio, const LanguageAnswer& answer)
{
    const auto bound = bind_question_cancellation(take, answer.superseded);
    const auto finalized = transcribe_again(steps, bound, audio, answer.chosen.code);
    // Called after the work, whether or not it gave a text, so a failed attempt releases the
    // question too.
    prompts.answer_finished(answer.question);

    // An ended question's take was cancelled from outside: whoever ended it
    // has already told the indicator.
    if (finalized)
        return {.landed = finalized->landed, .not_inserted = finalized->not_inserted};
    // Looked at only when nothing was finalised, so a text that went in is still reported if the
    // question ended meanwhile.
    if (answer.superseded->load())
        return {};
    return {.answer_not_transcribed = true};
}

// Each step captures the shared pointer by value, so the context lives at least as long as the
// steps.
LanguageSteps steps_over(const std::shared_ptr<ProcessingContext>& context)
{
    return {
        .announce =
            [context](const TakeJob& take, const TranscriptionResult& result) {
                auto corrected = personal_dictionary(*context, result.text);
                emit_transcription_final(*context, take.take_id, result, corrected);
                return corrected;
            },
        .finish =
            [context](const TakeJob& take, const TranscriptionResult& result, const std::string& corrected,
                      const std::optional<std::string>& chosen, const std::string& detection) {
                return finalize_transcription(*context, take, result, corrected, chosen, detection);
            },
        .resend =
            [context](std::shared_ptr<const Pcm> pcm, const std::string& language, std::chrono::milliseconds wait) {
                return resend_entire_take(*context, pcm, language, wait);
            },
        .complete =
            [context](const TakeJob& take, std::optional<std::string_view> reason) {
                post_processing_complete(*context, take, reason);
            },
    };
}

} // namespace

// The runtime and the steps are held by reference across every suspension, so the caller must keep
// both alive until the coroutine ends. The other arguments are the coroutine's own.
asio::awaitable<Settled> settle_language(Runtime& runtime, std::shared_ptr<LanguagePrompts> prompts,
                                         const LanguageSteps& steps, TakeJob take, std::shared_ptr<const Pcm> audio,
                                         TranscriptionResult result)
{
    std::string corrected;
    // The lambda borrows locals by reference. They live in the coroutine's frame, which stays
    // suspended here until the blocking work is done.
    auto decision =
        co_await runtime.spawn_blocking([&] { return decide(*prompts, steps, take, audio, result, corrected); });
    if (std::holds_alternative<Ended>(decision))
        co_return Settled{};
    if (const auto* heard = std::get_if<AsHeard>(&decision)) {
        const auto finalized = co_await runtime.spawn_blocking(
            [&] { return steps.finish(take, result, corrected, std::nullopt, heard->language_setting); });
        co_return Settled{
            .failure = finalized.failure, .landed = finalized.landed, .not_inserted = finalized.not_inserted};
    }

    // The wait holds the question weakly: prompts that go away end it.
    auto& question = std::get<Asked>(decision).question;
    // Has to be made before the reset, which leaves nothing to make it from.
    const std::weak_ptr<LanguagePrompts> weak_prompts = prompts;
    prompts.reset();
    std::optional<LanguageAnswer> picked;
    {
        // A cancel of the take ends its question unless the answer is already being worked on.
        const auto on_cancel = take.slot.source.token().on_cancel([weak_prompts, id = question.id] {
            if (auto alive = weak_prompts.lock())
                alive->cancel(id);
        });
        // Receiving nothing leaves picked empty, which ends the take below with a default Settled.
        auto received = co_await question.answer.recv();
        if (received)
            picked = std::move(*received);
    }
    // Made strong again, so that the prompts cannot go away while the answer is worked on.
    prompts = weak_prompts.lock();
    if (!picked || !prompts) // ended without an answer: the end told the indicator
        co_return Settled{};
    co_return co_await runtime.spawn_blocking([&] { return answer(*prompts, steps, take, audio, *picked); });
}

// Uses the services' runtime when there is one and otherwise builds its own, with one worker and
// two blocking threads. Members are initialised in the order the class declares them, and that
// order matters: context_ is read by the next two, and runtime_ may point into own_runtime_.
TakePipeline::TakePipeline(std::shared_ptr<ProcessingContext> context)
    : context_(std::move(context)),
      own_runtime_(context_->services().runtime ? nullptr
                                                : std::make_unique<Runtime>(ov::core::async::RuntimeOptions{
                                                      .workers = 1, .blocking_threads = 2})),
      runtime_(own_runtime_ ? own_runtime_.get() : context_->services().runtime),
      steps_(steps_over(context_))
{
}

TakePipeline::~TakePipeline() = default;

std::optional<std::string> TakePipeline::last_transcription() const
{
    return context_->last_transcription();
}

TakeOutcome TakePipeline::process(const TakeJob& job)
{
    // Holds the calling thread until the coroutine ends. The pipeline's own runtime has a single
    // worker, so a call from that worker would wait for work that nobody is left to run.
    return runtime().block_on(run(job));
}

Settled TakePipeline::settle(const TakeJob& job, std::shared_ptr<const Pcm> audio, const TranscriptionResult& result)
{
    // steps_ goes in by reference, which holds because this call does not return before the
    // coroutine has ended.
    return runtime().block_on(
        settle_language(runtime(), context_->language_prompts(), steps_, job, std::move(audio), result));
}

asio::awaitable<TakeOutcome> TakePipeline::run(TakeJob job)
{
    auto& context = *context_;
    auto& runtime = this->runtime();
    // A take cancelled before it starts is not uploaded, but its processing is still completed for
    // the indicator.
    if (job.cancelled()) {
        co_await runtime.spawn_blocking([&] { post_processing_complete(context, job); });
        co_return TakeOutcome{};
    }
    const TakeTiming timing = take_timing(job.pcm ? job.pcm->size() : 0);
    // The silent flag counts only when there is audio; without audio the take goes on to
    // transcribe.
    if (job.pcm && job.silent) // nothing worth sending
        co_return co_await runtime.spawn_blocking([&] { return end_silent_take(context, job, timing); });

    const std::uint64_t started = ov::core::audio::system_wall_ms();
    const TranscribeResult heard = co_await runtime.spawn_blocking([&] { return transcribe(context, job, timing); });
    // Points into heard, which has to outlive each later use of the transcript.
    const auto* transcript = std::get_if<TranscriptionResult>(&heard);
    if (!transcript)
        co_return co_await runtime.spawn_blocking([&] { return end_without_transcript(context, job, timing, heard); });

    if (job.trace) {
        const std::uint64_t now = ov::core::audio::system_wall_ms();
        job.trace->with([&](DictationTrace& trace) {
            // The wall clock can be set back during the wait, and the unsigned difference would
            // then wrap. Started at 5000 and now 5800 gives 800; now 4900 gives 0.
            trace.wait_ms = now > started ? now - started : 0;
            trace.transcript_received_ms = now;
        });
    }
    // Copied, because the transcript is still needed below, and the text is returned whether or
    // not it was inserted.
    std::string text = transcript->text;
    auto settled = co_await settle_language(runtime, context.language_prompts(), steps_, job, job.pcm, *transcript);
    if (settled.failure)
        co_return co_await runtime.spawn_blocking(
            [&] { return end_with_failure(context, job, std::move(*settled.failure), std::move(text)); });
    // Success means that settling gave no failure, not that text went in: a question that ended
    // without an answer gives succeeded and nothing_inserted together.
    co_return TakeOutcome{.text = std::move(text),
                          .succeeded = true,
                          .nothing_inserted = !settled.landed,
                          .not_inserted = std::move(settled.not_inserted),
                          .answer_not_transcribed = settled.answer_not_transcribed};
}

} // namespace ov::app::recording
