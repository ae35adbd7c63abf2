#include "app/recording/processing/language_prompt.hpp"

#include "app/recording/processing/take_timing.hpp"
#include "core/config/user_config.hpp"
#include "core/log/log.hpp"
#include "core/transcription/language_question.hpp"

#include <algorithm>
#include <utility>

namespace ov::app::recording {

using ov::backend::ProcessingFailure;
using ov::backend::TranscriptionError;
using ov::backend::TranscriptionOutcome;
using ov::backend::TranscriptionResult;
using ov::backend::UploadResult;

namespace {

const auto& processor_log()
{
    static const auto log = ov::log::get("orvane_lib::recording::processor");
    return log;
}

constexpr std::uint32_t kFailureNoticeMs = 3500;

InsertionFailureNotice retranscription_failed_notice()
{
    return {.kind = "generic",
            .title = "Couldn't transcribe",
            .body = "We couldn't re-transcribe that recording. Nothing was inserted.",
            .duration_ms = kFailureNoticeMs};
}

// Without a scheduler the question has no time limit: it stays until answered or ended.
class NoCall final : public DelayedCall {
public:
    void abort() override {}
};

struct LanguageSettings {
    std::string language;
    std::vector<std::string> favourites;
    bool keyboard_language_known = false;
};

LanguageSettings read_language_settings(const std::shared_ptr<ov::core::ConfigManager>& settings)
{
    if (!settings) {
        const ov::core::UserConfig defaults{};
        return {defaults.language, defaults.favoriteLanguages, false};
    }
    return {settings->get_language_setting(), settings->get_favorite_languages(),
            settings->keyboard_language().has_value()};
}

PromptServices with_defaults(PromptServices services)
{
    if (!services.indicator)
        services.indicator = std::make_shared<IndicatorPort>();
    if (!services.schedule)
        services.schedule = [](std::chrono::milliseconds, std::function<void()>) -> std::shared_ptr<DelayedCall> {
            return std::make_shared<NoCall>();
        };
    if (!services.emit_final)
        services.emit_final = [](const TakeJob&, const TranscriptionResult&) {};
    if (!services.finalize)
        services.finalize = [](const TakeJob&, const std::string&, const TranscriptionResult&,
                               const std::optional<std::string>&, const std::string&) -> std::optional<ProcessingFailure> {
            return std::nullopt;
        };
    if (!services.resend)
        services.resend = [](std::shared_ptr<const Pcm>, const std::string&, std::chrono::milliseconds) -> UploadResult {
            return std::unexpected(TranscriptionError::refused("Re-transcription is not available"));
        };
    if (!services.processing_complete)
        services.processing_complete = [indicator = services.indicator](const TakeJob& take,
                                                                        std::optional<std::string_view> reason) {
            if (take.indicator_session)
                indicator->processing_complete(*take.indicator_session, reason.value_or("processing-complete"));
        };
    return services;
}

// The take as an accepted answer works on it: ending the question from now on
// (a newer question, a new recording) cancels it too.
TakeJob bind_prompt_cancellation(const TakeJob& take, std::shared_ptr<const std::atomic<bool>> superseded)
{
    TakeJob bound = take;
    bound.slot.also_cancelled = std::move(superseded);
    return bound;
}

} // namespace

struct LanguagePrompts::Prompt {
    std::string session;
    std::vector<LanguageCandidate> candidates;
    TakeJob take;   // a copy: its cancellation, trace and saved audio stay shared with the stop flow's
    std::shared_ptr<const Pcm> audio;
    std::shared_ptr<std::atomic<bool>> superseded = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t id = 0;
    // Both guarded by the prompts' mutex; the rest never changes once the prompt is open.
    std::shared_ptr<DelayedCall> answer_limit{};
    bool in_use = false;   // an answer was accepted: no other answer, no dismissal, no time limit
};

struct LanguagePrompts::Taken {
    std::shared_ptr<Prompt> prompt{};
    std::shared_ptr<DelayedCall> answer_limit{};

    explicit operator bool() const { return prompt != nullptr; }
};

std::shared_ptr<LanguagePrompts> LanguagePrompts::create(PromptServices services)
{
    return std::shared_ptr<LanguagePrompts>(new LanguagePrompts(with_defaults(std::move(services))));
}

LanguagePrompts::LanguagePrompts(PromptServices services) : services_(std::move(services)) {}

std::optional<ProcessingFailure> LanguagePrompts::confirm_language(const TakeJob& take, std::shared_ptr<const Pcm> audio,
                                                                   const TranscriptionResult& result)
{
    services_.emit_final(take, result);
    if (take.cancelled()) {
        services_.processing_complete(take, std::nullopt);
        return std::nullopt;
    }

    const auto settings = read_language_settings(services_.settings);
    // A cancel that arrives now is finalisation's to honour.
    if (take.cancelled())
        return finalize_as_heard(take, result, settings.language);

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
        return finalize_as_heard(take, result, settings.language);

    // Without a session, audio to send again, or an indicator to ask on, the
    // user could never answer: insert what was heard rather than lose it.
    if (!take.indicator_session || !audio || audio->empty() || !services_.indicator->exists()) {
        ov::core::transcription::log_question_not_asked(*question);
        return finalize_as_heard(take, result, settings.language);
    }

    ov::core::transcription::log_question_asked(*question);
    std::vector<LanguageCandidate> candidates;
    candidates.reserve(question->candidates.size());
    for (const auto& candidate : question->candidates)
        candidates.push_back({candidate.code, candidate.name});
    open_question(take, std::move(audio), std::move(candidates));
    return std::nullopt;
}

std::optional<ProcessingFailure> LanguagePrompts::finalize_as_heard(const TakeJob& take, const TranscriptionResult& result,
                                                                    const std::string& language_setting)
{
    return services_.finalize(take, result.text, result, std::nullopt, language_setting);
}

void LanguagePrompts::open_question(const TakeJob& take, std::shared_ptr<const Pcm> audio,
                                    std::vector<LanguageCandidate> candidates)
{
    auto prompt = std::make_shared<Prompt>(Prompt{.session = *take.indicator_session,
                                                  .candidates = std::move(candidates),
                                                  .take = take,
                                                  .audio = std::move(audio),
                                                  .id = prompt_counter_.fetch_add(1) + 1});
    Taken older;
    {
        std::lock_guard lock(mutex_);
        older.prompt = std::exchange(pending_, prompt);
        if (older.prompt)
            older.answer_limit = std::move(older.prompt->answer_limit);
    }
    // The new question takes the older one's place on the indicator, so the
    // indicator is not told that the older one ended.
    if (older)
        end(older, "language-confirm-superseded", false);

    std::weak_ptr<LanguagePrompts> weak = weak_from_this();
    auto limit = services_.schedule(services_.answer_limit, [weak, id = prompt->id] {
        if (auto self = weak.lock())
            self->on_answer_limit(id);
    });
    bool kept = false;
    {
        std::lock_guard lock(mutex_);
        if (pending_ == prompt && !prompt->in_use) {
            prompt->answer_limit = limit;
            kept = true;
        }
    }
    // Answered or ended before its limit was set: nobody else will abort it.
    if (!kept && limit)
        limit->abort();

    services_.indicator->show_language_prompt(prompt->session, prompt->candidates);
}

LanguagePrompts::Taken LanguagePrompts::take_pending_if(const Match& match)
{
    std::lock_guard lock(mutex_);
    if (!pending_ || !match(*pending_))
        return {};
    Taken taken{.prompt = std::move(pending_)};
    pending_.reset();
    taken.answer_limit = std::move(taken.prompt->answer_limit);
    return taken;
}

void LanguagePrompts::end(const Taken& taken, std::string_view reason, bool notify)
{
    taken.prompt->superseded->exchange(true);
    if (taken.answer_limit)
        taken.answer_limit->abort();
    if (notify)
        services_.processing_complete(taken.prompt->take, reason);
}

void LanguagePrompts::supersede_pending_prompt(std::string_view reason, bool notify)
{
    if (auto taken = take_pending_if([](const Prompt&) { return true; }))
        end(taken, reason, notify);
}

void LanguagePrompts::on_new_recording_started() { supersede_pending_prompt("new-recording-started", true); }

bool LanguagePrompts::has_pending_prompt() const
{
    std::lock_guard lock(mutex_);
    return pending_ != nullptr;
}

void LanguagePrompts::on_answer_limit(std::uint64_t prompt_id)
{
    // Only the question this limit was set for, and only while it is unanswered.
    auto taken = take_pending_if([prompt_id](const Prompt& p) { return p.id == prompt_id && !p.in_use; });
    if (!taken)
        return;
    processor_log()->info("Wrong-language prompt timed out; discarding audio, inserting nothing");
    end(taken, "language-confirm-timeout", true);
}

void LanguagePrompts::on_language_confirm_dismiss(std::optional<std::string> session_id)
{
    auto taken = take_pending_if(
        [&session_id](const Prompt& p) { return (!session_id || *session_id == p.session) && !p.in_use; });
    if (!taken)
        return;
    processor_log()->info("Wrong-language prompt dismissed; inserting nothing");
    end(taken, "language-confirm-dismiss", true);
}

void LanguagePrompts::on_language_confirm_select(std::optional<std::string> session_id, std::string language)
{
    std::shared_ptr<Prompt> prompt;
    std::shared_ptr<DelayedCall> limit;
    std::optional<LanguageCandidate> chosen;
    {
        std::lock_guard lock(mutex_);
        if (!pending_ || (session_id && *session_id != pending_->session) || pending_->in_use)
            return;
        prompt = pending_;
        const auto found = std::ranges::find(prompt->candidates, language, &LanguageCandidate::code);
        if (found != prompt->candidates.end()) {
            chosen = *found;
            prompt->in_use = true;
            limit = std::move(prompt->answer_limit);
        }
    }
    processor_log()->info("Wrong-language prompt selection received ({})", language);
    if (!chosen) {
        // The question stays open, its time limit still running.
        processor_log()->warn("Language answer not in the expected set; ignored ({}) [E-LNG-02]", language);
        return;
    }
    if (limit)
        limit->abort();

    const auto same_prompt = [id = prompt->id](const Prompt& p) { return p.id == id; };
    if (prompt->take.cancelled()) {
        if (auto taken = take_pending_if(same_prompt))
            end(taken, "language-confirm-cancelled", true);
        return;
    }

    services_.indicator->show_language_pending(prompt->session, chosen->name);
    const auto take = bind_prompt_cancellation(prompt->take, prompt->superseded);
    const bool inserted = answer(*prompt, take, *chosen);
    take_pending_if(same_prompt);

    // An ended question's take was cancelled from outside: whoever ended it
    // has already told the indicator.
    if (inserted || prompt->superseded->load())
        return;
    if (take.indicator_session)
        services_.indicator->insertion_failure(*take.indicator_session, retranscription_failed_notice());
    else
        services_.processing_complete(take, "language-confirm-failed");
}

bool LanguagePrompts::answer(const Prompt& prompt, const TakeJob& take, const LanguageCandidate& chosen)
{
    if (take.cancelled())
        return false;
    const auto& language = chosen.code;
    const auto reply = services_.resend(prompt.audio, language, take_timing(prompt.audio->size()).whole_take_wait());
    if (!reply) {
        processor_log()->warn("Re-transcribing in {} failed ({}) [E-TRX-08]", language,
                              ov::backend::transcription_error_label(reply.error()));
        return false;
    }
    switch (reply->kind) {
    case TranscriptionOutcome::Kind::ServiceFailed:
        processor_log()->warn("Re-transcribing in {} failed (service) [E-TRX-08]", language);
        return false;
    case TranscriptionOutcome::Kind::NoSpeech:
        return false;
    case TranscriptionOutcome::Kind::Transcribed:
        break;
    }

    const auto& result = reply->result;
    services_.emit_final(take, result);
    if (take.cancelled())
        return false;
    if (const auto failure = services_.finalize(take, result.text, result, language, language)) {
        processor_log()->warn("Re-transcribing in {} failed ({}) [E-TRX-08]", language,
                              ov::backend::to_string(failure->reason));
        return false;
    }
    return true;
}

} // namespace ov::app::recording
