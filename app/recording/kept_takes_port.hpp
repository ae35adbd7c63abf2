#pragma once

// What becomes of a take that processing did not finish, as the stop flow, the
// tray and a new sign-in ask it of the retry of kept takes.

#include "app/recording/take_processor.hpp"
#include "backend/transcription/failures.hpp"

namespace ov::app::recording {

class KeptTakesPort {
public:
    virtual ~KeptTakesPort() = default;

    // A take that failed, not cancelled, with audio: keep it or not, and tell the user.
    virtual void apply_keep_rules(const TakeJob& job, const TakeOutcome& outcome) = 0;
    // A take's text went in: an older kept take and the last failed audio are done with.
    virtual void take_succeeded() = 0;
    // A kept take within its age and size limits.
    virtual bool has_retryable_take() = 0;
    // The dialog offering "Try again" for a failure nothing was kept for.
    virtual void describe_failure(const ov::backend::ProcessingFailure& failure) = 0;
    // The tray's entries; a retry runs in the background.
    virtual void retry_from_tray() = 0;
    virtual void dismiss_from_tray() = 0;
    // A new sign-in retries a take kept while signed out.
    virtual void retry_after_sign_in() = 0;
};

// Nothing is kept and nothing is retried.
class NullKeptTakes : public KeptTakesPort {
public:
    void apply_keep_rules(const TakeJob& job, const TakeOutcome& outcome) override;
    void take_succeeded() override;
    bool has_retryable_take() override;
    void describe_failure(const ov::backend::ProcessingFailure& failure) override;
    void retry_from_tray() override;
    void dismiss_from_tray() override;
    void retry_after_sign_in() override;
};

} // namespace ov::app::recording
