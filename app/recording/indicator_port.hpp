#pragma once

// What processing asks of the recording indicator. Every call posts work to
// the indicator's own thread and returns at once; the indicator acts only when
// the session named is its current one. Without an indicator the calls
// do nothing, and the session ids are still handed out so takes can be told apart.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app::recording {

// "indicator-session-<n>", from one counter for the whole process; the first is 1.
std::string next_indicator_session_id();

struct LanguageCandidate {
    std::string code{};
    std::string name{};
    bool operator==(const LanguageCandidate&) const = default;
};

// The action a failure notice may offer: always type into that application.
struct NoticeAction {
    std::string target_id{};
    std::string target_name{};
    bool operator==(const NoticeAction&) const = default;
};

// What the indicator shows when text could not be inserted.
struct InsertionFailureNotice {
    std::string kind{};   // "generic" or "windows-admin-target"
    std::string title{};
    std::string body{};
    std::uint32_t duration_ms = 0;
    std::optional<NoticeAction> action{};
    bool operator==(const InsertionFailureNotice&) const = default;
};

// The notice as the indicator page reads it.
nlohmann::ordered_json to_json(const InsertionFailureNotice& notice);

class IndicatorPort {
public:
    virtual ~IndicatorPort() = default;

    // Whether an indicator was built; false until it is.
    virtual bool exists() const { return false; }
    // A new session id from the indicator's counter, which dictation sessions
    // and dictionary suggestions share.
    virtual std::string next_session_id() { return next_indicator_session_id(); }
    // A take starts: the session becomes the current one and shows recording.
    virtual void begin_session(const std::string& session, double started_at_ms)
    {
        (void)session, (void)started_at_ms;
    }
    // 300 ms after a stop the indicator's own timer step runs.
    virtual void schedule_clear(const std::string& session) { (void)session; }
    // The take of the session ended without processing (a cancel, a failed start,
    // a stop with nothing to send); what the indicator shows for each reason is its own.
    virtual void end_session(const std::optional<std::string>& session, std::string_view reason)
    {
        (void)session, (void)reason;
    }
    // Empties the session's clickable regions when it is the current one.
    virtual void clear_interactive(const std::optional<std::string>& session) { (void)session; }
    // The capture's level meter and its pause flag, while a take records.
    virtual void audio_level(double level) { (void)level; }
    virtual void pause(bool paused) { (void)paused; }
    // Processing of the session's take is over: drop its timers and hide with the reason.
    virtual void processing_complete(const std::string& session, std::string_view reason)
    {
        (void)session, (void)reason;
    }
    virtual void hide_if_current(const std::string& session, std::string_view reason) { (void)session, (void)reason; }
    virtual void show_language_prompt(const std::string& session, const std::vector<LanguageCandidate>& candidates)
    {
        (void)session, (void)candidates;
    }
    virtual void show_language_pending(const std::string& session, const std::string& language_name)
    {
        (void)session, (void)language_name;
    }
    virtual void insertion_failure(const std::string& session, const InsertionFailureNotice& notice)
    {
        (void)session, (void)notice;
    }
    virtual void magic_format_diff(const std::string& session, const std::string& original,
                                   const std::string& formatted, bool expanded)
    {
        (void)session, (void)original, (void)formatted, (void)expanded;
    }
    virtual void dictionary_suggestion(const std::string& session, const std::string& original,
                                       const std::string& corrected)
    {
        (void)session, (void)original, (void)corrected;
    }
    // Hides the indicator around an insertion on Wayland; true when it marked
    // itself temporarily hidden and wants `end_temporary_hide` afterwards.
    virtual bool temporary_hide(const std::string& session)
    {
        (void)session;
        return false;
    }
    virtual void end_temporary_hide() {}
    // {"isRetrying", "attempt", "maxRetries"} for the indicator page.
    virtual void retry_state(bool retrying, std::uint32_t attempt, std::uint32_t max_retries)
    {
        (void)retrying, (void)attempt, (void)max_retries;
    }
};

} // namespace ov::app::recording
