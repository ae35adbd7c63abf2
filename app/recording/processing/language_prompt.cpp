/*
 * Puts the language question to the user and carries the pick back to the waiting take over a
 * one-shot channel. One mutex-guarded slot holds the open question. A dismissal, the time limit, a
 * cancel or a new recording first moves it out of the slot under the lock, then ends it with the
 * lock released, so one question is not ended twice. An accepted pick leaves its question in the
 * slot, marked in use, until the take reports that its work is finished.
 */
#include "app/recording/processing/language_prompt.hpp"
#include "core/base/error.hpp"

#include "core/config/user_config.hpp"
#include "core/log/log.hpp"

#include <algorithm>
#include <utility>

namespace ov::app::recording {

namespace {

const auto& processor_log()
{
    static const auto log = ov::log::get("orvane_lib::recording::processor");
    return log;
}

// Without a scheduler the question has no time limit: it stays until answered or ended.
class NoCall final : public DelayedCall {
public:
    void abort() override {}
};

PromptServices with_defaults(PromptServices services)
{
    // Past this point the indicator and the scheduler can be called without a null check; settings
    // is left as passed and may be null.
    if (!services.indicator)
        services.indicator = std::make_shared<IndicatorPort>();
    if (!services.schedule)
        services.schedule = [](std::chrono::milliseconds, std::function<void()>) -> std::shared_ptr<DelayedCall> {
            return std::make_shared<NoCall>();
        };
    return services;
}

} // namespace

LanguageSettings read_language_settings(const std::shared_ptr<ov::core::ConfigManager>& settings)
{
    if (!settings) {
        const ov::core::UserConfig defaults{};
        return {defaults.language, defaults.favoriteLanguages, false};
    }
    return {settings->get_language_setting(), settings->get_favorite_languages(),
            settings->keyboard_language().has_value()};
}

// One question from ask to its end. Shared ownership lets a thread that has released the lock go
// on reading the session and candidates after the question has left the slot.
struct LanguagePrompts::Prompt {
    std::string session;
    std::vector<LanguageCandidate> candidates;
    ProcessingSlot slot; // the take's, shared with the stop flow's
    // Also handed out in LanguageAnswer, so work on a pick can see the question ended after it
    // left the slot.
    std::shared_ptr<std::atomic<bool>> superseded = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t id = 0;
    // All three guarded by the prompts' mutex; the rest never changes once the prompt is open.
    std::shared_ptr<DelayedCall> answer_limit{};
    std::optional<ov::core::async::OneShot<LanguageAnswer>::Sender> reply{};
    bool in_use = false;   // an answer was accepted: no other answer, no dismissal, no time limit
};

struct LanguagePrompts::Taken {
    std::shared_ptr<Prompt> prompt{};
    std::shared_ptr<DelayedCall> answer_limit{};
    std::optional<ov::core::async::OneShot<LanguageAnswer>::Sender> reply{};

    explicit operator bool() const { return prompt != nullptr; }
};

std::shared_ptr<LanguagePrompts> LanguagePrompts::create(PromptServices services)
{
    return std::shared_ptr<LanguagePrompts>(new LanguagePrompts(with_defaults(std::move(services))));
}

LanguagePrompts::LanguagePrompts(PromptServices services) : services_(std::move(services)) {}

OpenQuestion LanguagePrompts::ask(const TakeJob& take, std::vector<LanguageCandidate> candidates)
{
    auto [reply, answer] = ov::core::async::OneShot<LanguageAnswer>::channel();
    // The counter returns its old value, so the first question gets id 1, and the 0 of a default
    // LanguageAnswer matches none.
    auto prompt = std::make_shared<Prompt>(Prompt{.session = take.indicator_session.value_or(""),
                                                  .candidates = std::move(candidates),
                                                  .slot = take.slot,
                                                  .id = prompt_counter_.fetch_add(1) + 1,
                                                  .reply = std::move(reply)});
    const std::uint64_t id = prompt->id;
    Taken older;
    {
        // Swapping the slot and emptying the older question under one lock means a late pick,
        // dismissal or time limit for it finds only the new question.
        std::lock_guard lock(mutex_);
        older.prompt = std::exchange(pending_, prompt);
        if (older.prompt) {
            older.answer_limit = std::move(older.prompt->answer_limit);
            older.reply = std::exchange(older.prompt->reply, std::nullopt);
        }
    }
    // The new question takes the older one's place on the indicator, so the
    // indicator is not told that the older one ended.
    if (older)
        end(older, "language-confirm-superseded", false);

    // The weak pointer keeps a waiting limit from prolonging this object's life. The mutex must be
    // free here, because a limit that ran at once would lock it in on_answer_limit.
    std::weak_ptr<LanguagePrompts> weak = weak_from_this();
    auto limit = services_.schedule(services_.answer_limit, [weak, id] {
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
    return {.id = id, .answer = std::move(answer)};
}

// Test and removal share one lock, so of two callers racing for a question one gets it and the
// other an empty Taken. The match runs with the mutex held and must not call anything here that
// locks it.
LanguagePrompts::Taken LanguagePrompts::take_pending_if(const Match& match)
{
    std::lock_guard lock(mutex_);
    if (!pending_ || !match(*pending_))
        return {};
    Taken taken{.prompt = std::move(pending_)};
    pending_.reset();
    taken.answer_limit = std::move(taken.prompt->answer_limit);
    taken.reply = std::exchange(taken.prompt->reply, std::nullopt);
    return taken;
}

void LanguagePrompts::end(Taken& taken, std::string_view reason, bool notify)
{
    taken.prompt->superseded->exchange(true);
    if (taken.answer_limit)
        taken.answer_limit->abort();
    if (notify && !taken.prompt->session.empty())
        services_.indicator->processing_complete(taken.prompt->session, reason);
    // Dropping the sender tells the awaiting take that no answer comes.
    taken.reply.reset();
}

void LanguagePrompts::supersede_pending_prompt(std::string_view reason, bool notify)
{
    // Unlike cancel, a dismissal or the time limit, this also takes a question whose pick is being
    // worked on.
    if (auto taken = take_pending_if([](const Prompt&) { return true; }))
        end(taken, reason, notify);
}

void LanguagePrompts::on_new_recording_started() { supersede_pending_prompt("new-recording-started", true); }

bool LanguagePrompts::has_pending_prompt() const
{
    std::lock_guard lock(mutex_);
    return pending_ != nullptr;
}

void LanguagePrompts::answer_finished(std::uint64_t question)
{
    // The question is dropped without end, so the indicator hears nothing and superseded stays
    // unset. If question 8 has replaced 7, finishing 7 matches nothing and 8 stays open.
    take_pending_if([question](const Prompt& p) { return p.id == question; });
}

void LanguagePrompts::cancel(std::uint64_t question)
{
    if (auto taken = take_pending_if([question](const Prompt& p) { return p.id == question && !p.in_use; }))
        end(taken, "language-confirm-cancelled", true);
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
    // Without a session id, whichever question is open matches.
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
    std::optional<ov::core::async::OneShot<LanguageAnswer>::Sender> reply;
    std::optional<LanguageCandidate> chosen;
    {
        std::lock_guard lock(mutex_);
        if (!pending_ || (session_id && *session_id != pending_->session) || pending_->in_use)
            return;
        prompt = pending_;
        const auto found = std::ranges::find(prompt->candidates, language, &LanguageCandidate::code);
        if (found != prompt->candidates.end()) {
            chosen = *found;
            // From here a second pick, a dismissal, the time limit and cancel all pass this
            // question by. Limit and sender are moved out so that they can be used without the
            // lock.
            prompt->in_use = true;
            limit = std::move(prompt->answer_limit);
            reply = std::exchange(prompt->reply, std::nullopt);
        }
    }
    processor_log()->info("Wrong-language prompt selection received ({})", language);
    if (!chosen) {
        // The question stays open, its time limit still running.
        processor_log()->warn("Language answer not in the expected set; ignored ({}) [{}]", language, ov::Code::Lng02);
        return;
    }
    if (limit)
        limit->abort();

    // The lock was released in between, so a newer question may hold the slot; matching by id
    // leaves that one alone.
    const auto same_prompt = [id = prompt->id](const Prompt& p) { return p.id == id; };
    // cancel skips a question in use, so a take that is already cancelled has to be caught here.
    // Returning destroys the local sender, which closes the channel.
    if (prompt->slot.is_cancelled()) {
        if (auto taken = take_pending_if(same_prompt))
            end(taken, "language-confirm-cancelled", true);
        return;
    }

    services_.indicator->show_language_pending(prompt->session, chosen->name);
    // The take may be gone (it was given up at the runtime's stop): nobody works on the pick.
    if (!reply ||
        !reply->send(LanguageAnswer{.question = prompt->id, .chosen = *chosen, .superseded = prompt->superseded}))
        take_pending_if(same_prompt);
}

} // namespace ov::app::recording
