#pragma once

// Watches the field that received an insertion: finds the inserted text in it,
// re-reads that stretch every 300 ms for up to a minute, and hands stable edits
// and the last reading to learning. All its state belongs to one thread; the
// times are monotonic and handed in, so tests move them.

#include "core/async/errors.hpp"
#include "core/desktop/text_accessor.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ov::core::correction {

using ObserverClock = std::chrono::steady_clock;
using ObserverTime = ObserverClock::time_point;
using ov::core::desktop::TextAccessor;

struct Inserted {
    std::string text;
    std::optional<std::string> app_id;
    std::optional<std::uint32_t> pid;
};

struct Stop {
    std::string reason; // "next_dictation", "suggestion_accepted", "suggestion_dismissed", "shutdown"
};

using ObserverMessage = std::variant<Inserted, Stop>;

struct PendingInsertion {
    std::string text;
    std::optional<std::string> app_id;
    std::optional<std::uint32_t> pid;
    std::uint32_t attempts = 0;
    ObserverTime due_at;
};

struct Observation {
    std::string baseline;
    std::string before;
    std::string after;
    std::uint64_t start = 0;
    std::optional<std::string> app_id;
    std::optional<std::string> current;
    std::optional<std::string> previous;
    std::unique_ptr<TextAccessor> accessor;
    ObserverTime started_at;
    ObserverTime next_poll_at;
    ObserverTime last_change_at;
    std::uint32_t unfocused_polls = 0;
    std::uint32_t unreadable_polls = 0;
};

inline constexpr auto kFirstAttemptDelay = std::chrono::milliseconds(250);
inline constexpr auto kPollPeriod = std::chrono::milliseconds(300);
inline constexpr auto kLongestObservation = std::chrono::milliseconds(60'000);
inline constexpr auto kQuietBeforeLearning = std::chrono::milliseconds(8000);

// What the observer asks of the rest of the application.
struct ObserverPorts {
    // Whether learning is switched on and the accessibility bus is there.
    std::function<bool()> available = [] { return false; };
    std::function<std::unique_ptr<TextAccessor>(std::uint32_t pid)> find_field = [](std::uint32_t) {
        return std::unique_ptr<TextAccessor>();
    };
    // The learning pass; it may set the observation's `previous`.
    std::function<void(Observation&)> learn = [](Observation&) {};
};

class CorrectionObserver {
public:
    explicit CorrectionObserver(ObserverPorts ports) : ports_(std::move(ports)) {}

    // Handles one message, then runs whatever is due.
    void handle(const ObserverMessage& message, ObserverTime now);
    // Runs the attempt and the poll that are due at `now`.
    void run_due(ObserverTime now);
    // When the next attempt or poll is due; none while idle.
    std::optional<ObserverTime> deadline() const;

    const std::optional<PendingInsertion>& pending() const { return pending_; }
    const std::optional<Observation>& observation() const { return observation_; }

private:
    void accept(const Inserted& inserted, ObserverTime now);
    void finalize();
    void attempt(ObserverTime now);
    void poll(ObserverTime now);

    ObserverPorts ports_;
    std::optional<PendingInsertion> pending_;
    std::optional<Observation> observation_;
};

// The body of the observer's thread: handles messages as they come and the due
// times in between, until the channel has no sender left (what was pending or
// observed is then dropped). `receive` waits until the deadline given, or
// without one, for the next message.
using ObserverReceive =
    std::function<std::expected<ObserverMessage, ov::core::async::WaitError>(std::optional<ObserverTime> deadline)>;
void run_correction_observer(
    CorrectionObserver& observer, const ObserverReceive& receive,
    const std::function<ObserverTime()>& now = [] { return ObserverClock::now(); });

// Whether going from `before` to `after` replaces more than half of the longer text.
bool is_large_change(std::u16string_view before, std::u16string_view after);

} // namespace ov::core::correction
