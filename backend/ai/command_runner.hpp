#pragma once

// Running a spoken AI command of one take: the selection for a rewrite, the
// session check, the request with its retries, and what the take's processing
// does next. Emitting the answer and inserting it are the caller's, as is
// ending the indicator's processing display for the outcomes that ask for it.

#include "backend/ai/process_ai.hpp"
#include "backend/ai/selection.hpp"
#include "backend/transcription/failures.hpp"
#include "core/desktop/focused_app.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace ov::backend::ai {

// The parts of a take that a command reads.
struct AiTake {
    std::optional<ov::core::desktop::FocusedApp> target_app{}; // the application captured at the take's start
    std::function<bool()> cancelled{};         // either of the take's cancellation flags
    std::stop_token cancel{};                  // the take's cancellation token
};

struct AiCommandServices {
    SelectionReader* selection = nullptr;   // none reads like NoSelectionReader
    std::function<bool()> has_session{};
    AiSender send{};
    CancellableSleep sleep = sleep_unless_stopped;
    std::function<std::int64_t()> now_ms{};   // wall clock; the system clock when empty
};

// How a command ended. Every ending but Answered and the failure wants the
// processing display ended with no reason.
struct AiCancelled {
    bool operator==(const AiCancelled&) const = default;
};
struct AiEmptyAnswer {
    bool operator==(const AiEmptyAnswer&) const = default;
};
struct AiNoSelection {
    std::string code{};   // for the dictation-failure record

    bool operator==(const AiNoSelection&) const = default;
};
struct AiAnswered {
    std::string answer{};          // untrimmed, as the service sent it
    std::int64_t started_ms = 0;   // for the summary after insertion

    bool operator==(const AiAnswered&) const = default;
};
using AiCommandOutcome = std::variant<AiCancelled, AiEmptyAnswer, AiNoSelection, AiAnswered, ProcessingFailure>;

// Blocks for the request; runs on a blocking worker.
AiCommandOutcome run_ai_command(const AiCommandServices& services, std::string_view transcript, const AiTake& take,
                                AiCommand command);

enum class AiSummaryStatus { Ok, Cancelled, Empty };
std::string_view to_string(AiSummaryStatus status);   // "ok", "cancelled", "empty"

// "command <status>: <mode>, <chars> chars, total <ms>ms[, insert <method>]".
std::string ai_command_summary(AiSummaryStatus status, AiMode mode, std::size_t chars, std::int64_t elapsed_ms,
                               std::optional<std::string_view> insert_method = std::nullopt);
// Logs the summary at Info; the elapsed time counts from `started_ms` (0 when the clock went back).
void log_ai_command_summary(AiSummaryStatus status, AiMode mode, std::size_t chars, std::int64_t started_ms,
                            std::int64_t now_ms, std::optional<std::string_view> insert_method = std::nullopt);

} // namespace ov::backend::ai
