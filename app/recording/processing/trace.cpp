/*
 * Turns the trace of a dictation into one log line, for success or failure, and writes the failure
 * line. Small helpers format the pieces both lines share, such as the microphone and the audio
 * length, and a common suffix adds the issue and the notes. Formatting works on a plain
 * DictationTrace; the functions that take a SharedTrace reach it through its lock and accept a
 * null pointer.
 */
#include "app/recording/processing/trace.hpp"
#include "core/base/error.hpp"

#include "core/audio/pipeline.hpp"
#include "core/log/log.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace ov::app::recording {
namespace {

const std::shared_ptr<ov::log::Logger>& trace_log()
{
    static const auto log = ov::log::get("orvane_lib::dictation");
    return log;
}

// A missing end gives no value, printed as a dash, while an end before its start gives 0: the
// times are wall-clock, which can be set back, and unsigned subtraction would wrap to a huge
// number.
std::optional<std::uint64_t> span(std::optional<std::uint64_t> from, std::optional<std::uint64_t> to)
{
    if (!from || !to)
        return std::nullopt;
    return *to > *from ? *to - *from : 0;
}

// 48000 gives "48", 44100 gives "44.1".
std::string kilohertz(std::uint32_t rate)
{
    std::string text = fmt::format("{:.3f}", rate / 1000.0);
    // The three decimals guarantee a point, so the loop stops there at the latest: 48000 goes from
    // "48.000" to "48.", and the next step drops the point.
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

std::string mic_text(const DictationTrace& trace)
{
    return fmt::format("mic \"{}\" {}kHz {}", trace.mic_name, kilohertz(trace.sample_rate), trace.mic_detail);
}

std::string audio_seconds(const DictationTrace& trace)
{
    return fmt::format("{:.1f}", static_cast<double>(trace.audio_ms) / 1000.0);
}

} // namespace

std::string format_optional_ms(std::optional<std::uint64_t> value)
{
    return value ? std::to_string(*value) : std::string("-");
}

std::string dictation_summary_suffix(const DictationTrace& trace)
{
    std::string suffix;
    if (trace.issue)
        suffix += fmt::format(", {}", *trace.issue);
    if (!trace.notes.empty())
        suffix += fmt::format(", notes {}", fmt::join(trace.notes, " "));
    return suffix;
}

std::string dictation_success_line(const DictationTrace& trace, std::size_t chars)
{
    // Wrapped as an optional so that span accepts it; total and stop both count from here, while
    // wait is already a duration.
    const std::optional<std::uint64_t> started = trace.started_ms;
    return fmt::format(
        "dictation ok: {}s audio, {} chars, total {}ms (stop {}, wait {}, post {}, insert {}), {}, insert {}, focus {}, "
        "lang {}{}",
        audio_seconds(trace), chars, format_optional_ms(span(started, trace.inserted_ms)),
        format_optional_ms(span(started, trace.stopped_ms)), format_optional_ms(trace.wait_ms),
        format_optional_ms(span(trace.transcript_received_ms, trace.insertion_started_ms)),
        format_optional_ms(span(trace.insertion_started_ms, trace.inserted_ms)), mic_text(trace), trace.insert_method,
        trace.target, trace.language.value_or("unknown"), dictation_summary_suffix(trace));
}

std::string dictation_failure_line(const DictationTrace& trace, std::string_view code, std::uint64_t now_ms)
{
    return fmt::format("dictation failed [{}]: {}s audio, total {}ms, {}, focus {}{}", code, audio_seconds(trace),
                       now_ms > trace.started_ms ? now_ms - trace.started_ms : 0, mic_text(trace), trace.target,
                       dictation_summary_suffix(trace));
}

void log_dictation_failure(const SharedTrace& trace, std::string_view code)
{
    // Checked first so that a disabled level costs neither the lock nor the formatting.
    if (!trace || !trace_log()->should_log(ov::log::Level::Warn))
        return;
    const std::uint64_t now = ov::core::audio::system_wall_ms();
    trace->with([&](const DictationTrace& t) { trace_log()->warn("{}", dictation_failure_line(t, code, now)); });
}

void log_dictation_failure(const SharedTrace& trace, ov::Code code)
{
    log_dictation_failure(trace, ov::code_text(code));
}

void note_live_upload_fallback(const SharedTrace& trace)
{
    if (trace)
        trace->with([](DictationTrace& t) { t.notes.emplace_back(ov::code_text(ov::Code::Trx01)); });
}

} // namespace ov::app::recording
