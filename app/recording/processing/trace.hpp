#pragma once

// The record of one dictation that the summary lines in the log are made of.
// The stop flow creates it; processing and insertion add their times, the
// insertion method and short notes such as the code of a live upload that
// fell short.

#include "core/base/error.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app::recording {

struct DictationTrace {
    std::uint64_t started_ms = 0;   // wall clock, like every time here
    std::optional<std::uint64_t> stopped_ms{};
    std::optional<std::uint64_t> wait_ms{};   // a duration
    std::optional<std::uint64_t> transcript_received_ms{};
    std::optional<std::uint64_t> insertion_started_ms{};
    std::optional<std::uint64_t> inserted_ms{};
    std::uint64_t audio_ms = 0;
    std::string mic_name{};
    std::string mic_detail{};
    std::uint32_t sample_rate = 0;
    std::string target{};
    std::string insert_method{};
    std::vector<std::string> notes{};
    std::optional<std::string> issue{};
    std::optional<std::string> language{};
};

// The trace behind its lock; held only to read or change a field.
class TraceCell {
public:
    explicit TraceCell(DictationTrace trace = {}) : trace_(std::move(trace)) {}

    template <class F>
    auto with(F&& f)
    {
        std::lock_guard lock(mutex_);
        return f(trace_);
    }
    DictationTrace copy() const
    {
        std::lock_guard lock(mutex_);
        return trace_;
    }

private:
    mutable std::mutex mutex_;
    DictationTrace trace_;
};

using SharedTrace = std::shared_ptr<TraceCell>;

// Decimal digits, or "-" when absent.
std::string format_optional_ms(std::optional<std::uint64_t> value);
// ", <issue>" when there is one, then ", notes <n1 n2 ...>" when there are notes.
std::string dictation_summary_suffix(const DictationTrace& trace);
// "dictation ok: ..." for a take whose text went in; `chars` counts code points.
std::string dictation_success_line(const DictationTrace& trace, std::size_t chars);
// "dictation failed [<code>]: ..." with the total up to `now_ms`.
std::string dictation_failure_line(const DictationTrace& trace, std::string_view code, std::uint64_t now_ms);

// Writes the failure summary at warning level; nothing without a trace.
void log_dictation_failure(const SharedTrace& trace, std::string_view code);
void log_dictation_failure(const SharedTrace& trace, ov::Code code);
// Appends the note that the take was sent whole after its live upload fell short.
void note_live_upload_fallback(const SharedTrace& trace);

} // namespace ov::app::recording
