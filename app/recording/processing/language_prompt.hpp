#pragma once

// The question put on the indicator when a transcript was heard in a language
// that is none of the user's favourites: which of them was spoken? The take's
// pipeline asks and awaits the answer; what follows a pick (the take sent
// again in that language) is the pipeline's. Dismissing the question, or
// leaving it unanswered, ends it with nothing inserted. At most one question
// is open at a time; a newer question, a new recording or a cancel ends it.

#include "app/recording/delayed_call.hpp"
#include "app/recording/indicator_port.hpp"
#include "app/recording/take_processor.hpp"
#include "core/async/one_shot.hpp"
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

// What the question needs: the language settings, the indicator to ask on,
// and the timers of its time limit. Without an indicator no question is put;
// without a scheduler a question has no time limit.
struct PromptServices {
    std::shared_ptr<ov::core::ConfigManager> settings;   // language setting, favourites, keyboard-layout language
    std::shared_ptr<IndicatorPort> indicator;
    Scheduler schedule;   // runs the answer's time limit
    std::chrono::milliseconds answer_limit{30'000};
};

// The user's pick for an open question. The question stays open while the
// pick is worked on; `superseded` is set when it is ended from outside in the
// meantime (a newer question, a new recording), which cancels that work.
struct LanguageAnswer {
    std::uint64_t question = 0;
    LanguageCandidate chosen{};
    std::shared_ptr<const std::atomic<bool>> superseded{};
};

// An open question: the answer arrives once; the receiver is closed when the
// question ends without one (dismissed, timed out, replaced, a new recording,
// the take cancelled), and the indicator has then been told as the end requires.
struct OpenQuestion {
    std::uint64_t id = 0;
    ov::core::async::OneShot<LanguageAnswer>::Receiver answer;
};

// The language settings the decision reads.
struct LanguageSettings {
    std::string language;
    std::vector<std::string> favourites;
    bool keyboard_language_known = false;
};
LanguageSettings read_language_settings(const std::shared_ptr<ov::core::ConfigManager>& settings);

class LanguagePrompts : public std::enable_shared_from_this<LanguagePrompts> {
public:
    static std::shared_ptr<LanguagePrompts> create(PromptServices services);

    const PromptServices& services() const { return services_; }

    // Puts the question on the take's indicator session (the caller checked
    // that one exists), ending an older one without telling the indicator.
    OpenQuestion ask(const TakeJob& take, std::vector<LanguageCandidate> candidates);
    // The work on an answer is over: its question leaves the slot, unless a
    // newer question already took its place.
    void answer_finished(std::uint64_t question);
    // The take was cancelled: its question ends with "language-confirm-cancelled"
    // unless an answer is already being worked on, which sees the cancel itself.
    void cancel(std::uint64_t question);

    // The indicator page's answers. An answer naming another session than the
    // open question's is ignored.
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

    void on_answer_limit(std::uint64_t prompt_id);
    Taken take_pending_if(const Match& match);
    void end(Taken& taken, std::string_view reason, bool notify);

    PromptServices services_;
    std::atomic<std::uint64_t> prompt_counter_{0};
    mutable std::mutex mutex_;
    std::shared_ptr<Prompt> pending_;   // guarded by mutex_
};

} // namespace ov::app::recording
