/*
 * Runs the recorder client as a child process and learns what it received from the log file it
 * writes. The constructor polls that log for the window id, and the queries reread the whole file
 * on each call and filter its lines by prefix, so their results accumulate from the start of the
 * run. The waiting calls repeat a query until enough has arrived or the time is up, and hand back
 * whatever is there, leaving the comparison to the caller.
 */
#include "key_recorder.hpp"

#include "wait.hpp"

#include <fstream>
#include <stdexcept>

namespace ov::test {
namespace {

// The thresholds are the first code points that need two, three and four bytes. U+20AC takes the
// three-byte branch and becomes e2 82 ac.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

ChildProcess start(const std::filesystem::path& program, const Environment& env, const std::filesystem::path& log,
                   bool take_focus)
{
    std::vector<std::string> argv{program.string()};
    if (!take_focus)
        argv.emplace_back("--no-focus");
    return ChildProcess({.argv = std::move(argv), .env = env, .log_file = log});
}

} // namespace

KeyRecorder::KeyRecorder(const std::filesystem::path& program, const Environment& env, const std::filesystem::path& log,
                         bool take_focus)
    : log_(log),
      process_(start(program, env, log, take_focus))
{
    // An exit of the child also ends the wait, so a failed start is reported without sitting out
    // kStartUpWait; window_ is then still 0, which the check below catches.
    const bool ready = wait_until(
        [&] {
            for (const auto& line : lines())
                if (line.starts_with("ready ")) {
                    window_ = static_cast<std::uint32_t>(std::stoul(line.substr(6)));
                    return true;
                }
            return !process_.running();
        },
        kStartUpWait);
    if (!ready || window_ == 0)
        throw std::runtime_error("the key recorder did not come up:\n" + tail_of(log_));
}

std::vector<std::string> KeyRecorder::lines() const
{
    // A log that cannot be opened yields no lines, so polling may begin before the file exists.
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> KeyRecorder::key_events() const
{
    std::vector<std::string> events;
    for (auto& line : lines())
        if (line.starts_with("press ") || line.starts_with("release "))
            events.push_back(std::move(line));
    return events;
}

std::string KeyRecorder::text() const
{
    std::string text;
    for (const auto& line : lines())
        if (line.starts_with("text U+"))
            append_utf8(text, static_cast<char32_t>(std::stoul(line.substr(7), nullptr, 16)));
    return text;
}

std::string KeyRecorder::wait_for_text(const std::string& expected, std::chrono::milliseconds timeout)
{
    std::string received;
    wait_until(
        [&] {
            received = text();
            // Only the byte count is compared, so wrong text of the same length ends the wait too.
            return received.size() >= expected.size();
        },
        timeout);
    return received;
}

std::vector<std::string> KeyRecorder::wait_for_key_events(std::size_t count, std::chrono::milliseconds timeout)
{
    std::vector<std::string> events;
    wait_until(
        [&] {
            events = key_events();
            // More than `count` events may come back when several arrive between two polls.
            return events.size() >= count;
        },
        timeout);
    return events;
}

void set_keyboard_layout(const Environment& env, const std::string& layouts, const std::string& variants)
{
    std::vector<std::string> argv{"setxkbmap", "-layout", layouts};
    // Variants pair with layouts by position, so an empty first entry, as in ",nodeadkeys", leaves
    // the first layout plain.
    if (!variants.empty()) {
        argv.emplace_back("-variant");
        argv.push_back(variants);
    }
    const auto result = run_program(argv, env, std::chrono::seconds(30));
    if (result.exit_code != 0)
        throw std::runtime_error("setxkbmap " + layouts + " failed: " + result.output);
}

} // namespace ov::test
