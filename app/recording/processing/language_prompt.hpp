#pragma once

// The question put on the indicator when a transcript was heard in a language
// that is none of the user's favourites: which of them was spoken? Choosing one
// sends the take again in that language and finalises the new transcript;
// dismissing the question, or leaving it unanswered, inserts nothing. At most
// one question is open at a time; a newer question or a new recording ends it.

#include "app/recording/delayed_call.hpp"
#include "app/recording/indicator_port.hpp"
#include "app/recording/take_processor.hpp"
#include "backend/transcription/failures.hpp"
#include "backend/transcription/result.hpp"
#include "core/config/manager.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app::recording {

// What the question needs of the rest of processing. Every hook left empty
// gets a harmless default: no indicator (so no question is put), no time limit,
// finalisation and the final event do nothing, a re-upload fails.
struct PromptServices {
    std::shared_ptr<ov::core::ConfigManager> settings;   // language setting, favourites, keyboard-layout language
    std::shared_ptr<IndicatorPort> indicator;
    Scheduler schedule;   // runs the answer's time limit
    std::chrono::milliseconds answer_limit{30'000};
    // transcription-final for the take's result.
    std::function<void(const TakeJob&, const ov::backend::TranscriptionResult&)> emit_final;
    // Finalises (take, text, result, chosen language, detection language); a failure only from an AI command.
    std::function<std::optional<ov::backend::ProcessingFailure>(
        const TakeJob&, const std::string& text, const ov::backend::TranscriptionResult&,
        const std::optional<std::string>& chosen, const std::string& detection)>
        finalize;
    // Sends the whole take again in the given language, waiting at most `wait`.
    std::function<ov::backend::UploadResult(std::shared_ptr<const Pcm>, const std::string& language,
                                            std::chrono::milliseconds wait)>
        resend;
    // Processing of the take is over for the indicator; none means "processing-complete".
    std::function<void(const TakeJob&, std::optional<std::string_view> reason)> processing_complete;
};

class LanguagePrompts : public std::enable_shared_from_this<LanguagePrompts> {
public:
    static std::shared_ptr<LanguagePrompts> create(PromptServices services);

    // Blocking, on a worker: emits the final event, then either opens the
    // question (and returns at once) or finalises the transcript as heard.
    // A failure only comes from finalisation.
    std::optional<ov::backend::ProcessingFailure> confirm_language(const TakeJob& take,
                                                                   std::shared_ptr<const Pcm> audio,
                                                                   const ov::backend::TranscriptionResult& result);

    // The indicator page's answers; blocking, on a worker. An answer naming
    // another session than the open question's is ignored.
    void on_language_confirm_select(std::optional<std::string> session_id, std::string language);
    void on_language_confirm_dismiss(std::optional<std::string> session_id);

    // Ends the open question, if any; a selection being worked on for it then
    // counts as cancelled and ends without its failure notice. With `notify`
    // the indicator is told that the take's processing is over, with `reason`.
    void supersede_pending_prompt(std::string_view reason, bool notify);
    // A new take started: an open question is ended with "new-recording-started".
    void on_new_recording_started();
    bool has_pending_prompt() const;

private:
    struct Prompt;
    // A question taken out of the open slot, with its time limit; empty when none was taken.
    struct Taken;
    using Match = std::function<bool(const Prompt&)>;

    explicit LanguagePrompts(PromptServices services);

    std::optional<ov::backend::ProcessingFailure> finalize_as_heard(const TakeJob& take,
                                                                    const ov::backend::TranscriptionResult& result,
                                                                    const std::string& language_setting);
    void open_question(const TakeJob& take, std::shared_ptr<const Pcm> audio, std::vector<LanguageCandidate> candidates);
    void on_answer_limit(std::uint64_t prompt_id);
    Taken take_pending_if(const Match& match);
    void end(const Taken& taken, std::string_view reason, bool notify);
    // Re-transcribes in the chosen language and finalises; false when nothing was inserted.
    bool answer(const Prompt& prompt, const TakeJob& take, const LanguageCandidate& chosen);

    PromptServices services_;
    std::atomic<std::uint64_t> prompt_counter_{0};
    mutable std::mutex mutex_;
    std::shared_ptr<Prompt> pending_;   // guarded by mutex_
};

} // namespace ov::app::recording
