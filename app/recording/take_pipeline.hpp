#pragma once

// One stopped take from its audio to its outcome, as one coroutine on the
// async runtime: transcribe (the live upload, the whole take sent again, the
// refresh after a refused session) → the language decision (a question put on
// the indicator is awaited until it is answered or ended) → the final text
// composed and carried out (a spoken command, or the dictation inserted) → the
// take's outcome, returned to the stop flow, which decides what follows.

#include "app/recording/processing/finalize.hpp"
#include "app/recording/processing/language_prompt.hpp"
#include "app/recording/processing/processing_context.hpp"
#include "app/recording/take_processor.hpp"
#include "core/async/runtime.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ov::app::recording {

// What the language decision does around the question, given once when the
// pipeline is built. Each runs on the blocking pool.
struct LanguageSteps {
    // Emits `transcription-final` for a transcript; returns its text with the dictionary applied.
    std::function<std::string(const TakeJob&, const TranscriptionResult&)> announce;
    // Finalises a transcript (take, result, corrected text, chosen language, detection language).
    std::function<Finalized(const TakeJob&, const TranscriptionResult&, const std::string& corrected,
                            const std::optional<std::string>& chosen, const std::string& detection)>
        finish;
    // Sends the whole take again in the given language, waiting at most `wait`.
    std::function<UploadResult(std::shared_ptr<const Pcm>, const std::string& language, std::chrono::milliseconds wait)>
        resend;
    // Processing of the take is over for the indicator; none means "processing-complete".
    std::function<void(const TakeJob&, std::optional<std::string_view> reason)> complete;
};

// How the language decision and the hand-off ended for a transcript.
struct Settled {
    std::optional<ProcessingFailure> failure{}; // a spoken command heard as it was, failed
    bool landed = false;
    std::optional<NotInserted> not_inserted{}; // why the text did not go in, for the user
    bool answer_not_transcribed = false;       // the chosen language gave no transcript
};

// The transcript either goes on as heard or, when it was heard in a language
// that is none of the user's favourites, waits for the question's answer and
// goes on in the chosen language. A failure only comes from the transcript
// finalised as heard; an answer that gave no transcript says so in the result,
// for the stop flow to tell.
asio::awaitable<Settled> settle_language(ov::core::async::Runtime& runtime, std::shared_ptr<LanguagePrompts> prompts,
                                         const LanguageSteps& steps, TakeJob take, std::shared_ptr<const Pcm> audio,
                                         TranscriptionResult result);

class TakePipeline final : public TakeProcessor {
public:
    explicit TakePipeline(std::shared_ptr<ProcessingContext> context);
    ~TakePipeline() override;

    // Blocking: runs the take's pipeline to its end. Never on a runtime worker.
    TakeOutcome process(const TakeJob& job) override;
    std::optional<std::string> last_transcription() const override;

    asio::awaitable<TakeOutcome> run(TakeJob job);
    // Blocking: the language decision and hand-off of a transcript that came another way (a retry).
    Settled settle(const TakeJob& job, std::shared_ptr<const Pcm> audio, const TranscriptionResult& result);

    ProcessingContext& context() const { return *context_; }

private:
    ov::core::async::Runtime& runtime() const { return *runtime_; }

    std::shared_ptr<ProcessingContext> context_;
    std::unique_ptr<ov::core::async::Runtime> own_runtime_;
    ov::core::async::Runtime* runtime_;
    LanguageSteps steps_;
};

} // namespace ov::app::recording
