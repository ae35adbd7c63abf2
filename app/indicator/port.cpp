#include "app/indicator/port.hpp"

#include "app/indicator/operations.hpp"
#include "app/indicator/showing.hpp"
#include "app/indicator/suggestion.hpp"

namespace ov::app::indicator {

namespace {

using namespace std::chrono_literals;

// Longer than the window's own bounded hide, so an answer is only lost when the thread is gone.
constexpr auto kInsertionHideAnswer = 3s;

class Port final : public recording::IndicatorPort {
public:
    explicit Port(std::shared_ptr<IndicatorHandle> handle) : handle_(std::move(handle)) {}

    bool exists() const override { return true; }
    std::string next_session_id() override { return handle_->next_session_id(); }

    void begin_session(const std::string& session, double started_at_ms) override
    {
        handle_->post(
            [session, started_at_ms](IndicatorState& s) { begin_indicator_session(s, session, started_at_ms); });
    }
    void schedule_clear(const std::string& session) override
    {
        handle_->post([session](IndicatorState& s) { show_processing_after_delay(s, session); });
    }
    void end_session(const std::optional<std::string>& session, std::string_view reason) override
    {
        if (!session)
            return;
        handle_->post([session = *session, reason = std::string(reason)](IndicatorState& s) {
            post_processing_complete(s, session, reason);
        });
    }
    void clear_interactive(const std::optional<std::string>& session) override
    {
        handle_->post([session](IndicatorState& s) { clear_interactive_if_current(s, session); });
    }
    void audio_level(double level) override
    {
        handle_->post([level](IndicatorState& s) { emit_audio_levels(s, level); });
    }
    void pause(bool paused) override
    {
        handle_->post([paused](IndicatorState& s) { set_indicator_thinking(s, paused); });
    }
    void processing_complete(const std::string& session, std::string_view reason) override
    {
        handle_->post([session, reason = std::string(reason)](IndicatorState& s) {
            post_processing_complete(s, session, reason);
        });
    }
    void hide_if_current(const std::string& session, std::string_view reason) override
    {
        handle_->post([session, reason = std::string(reason)](IndicatorState& s) {
            hide_indicator_if_current(s, session, reason);
        });
    }
    void show_language_prompt(const std::string& session, const std::vector<LanguageCandidate>& candidates) override
    {
        handle_->post([session, candidates](IndicatorState& s) mutable {
            show_language_question(s, session, std::move(candidates));
        });
    }
    void show_language_pending(const std::string& session, const std::string& language_name) override
    {
        handle_->post([session, language_name](IndicatorState& s) mutable {
            indicator::show_language_pending(s, session, std::move(language_name));
        });
    }
    void insertion_failure(const std::string& session, const InsertionFailureNotice& notice) override
    {
        handle_->post(
            [session, notice](IndicatorState& s) mutable { show_insertion_failure(s, session, std::move(notice)); });
    }
    void magic_format_diff(const std::string& session, const std::string& original, const std::string& formatted,
                           bool expanded) override
    {
        MagicFormattedPayload payload{
            .original_text = original, .formatted_text = formatted, .diff_expanded_by_default = expanded};
        handle_->post([session, payload = std::move(payload)](IndicatorState& s) mutable {
            show_formatted_result(s, session, std::move(payload));
        });
    }
    void dictionary_suggestion(const std::string& session, const std::string& original,
                               const std::string& corrected) override
    {
        handle_->post([session, suggestion = WordSubstitution{original, corrected}](IndicatorState& s) mutable {
            show_dictionary_suggestion(s, session, std::move(suggestion));
        });
    }
    bool temporary_hide(const std::string& session) override
    {
        const auto suspended = handle_->ask<bool>(
            [session](IndicatorState& s) { return hide_for_insertion(s, session); }, kInsertionHideAnswer);
        if (suspended)
            return *suspended;
        // Without an answer the suspension may still come; lift it so later shows are not refused.
        end_temporary_hide();
        return false;
    }
    void end_temporary_hide() override
    {
        handle_->post([](IndicatorState& s) { resume_indicator(s); });
    }
    void retry_state(bool retrying, std::uint32_t attempt, std::uint32_t max_retries) override
    {
        handle_->post([=](IndicatorState& s) { emit_retry_state(s, retrying, attempt, max_retries); });
    }

private:
    std::shared_ptr<IndicatorHandle> handle_;
};

} // namespace

std::shared_ptr<recording::IndicatorPort> indicator_port(std::shared_ptr<IndicatorHandle> handle)
{
    return std::make_shared<Port>(std::move(handle));
}

} // namespace ov::app::indicator
