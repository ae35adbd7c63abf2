#pragma once

// The recorder X client of the typing tests (orvane-key-recorder): a window
// that holds the keyboard focus and logs what reaches it, and the layout of
// the display set with setxkbmap.

#include "child_process.hpp"
#include "environment.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ov::test {

class KeyRecorder {
public:
    // Starts `program` on the display of `env` and waits until its window is
    // mapped (and focused, unless `take_focus` is off).
    KeyRecorder(const std::filesystem::path& program, const Environment& env, const std::filesystem::path& log,
                bool take_focus = true);

    std::uint32_t window() const { return window_; }

    // "press a", "release Shift_L", … in the order received.
    std::vector<std::string> key_events() const;
    // The characters the presses produced, as UTF-8.
    std::string text() const;
    // Polls until the received text is at least as long as `expected` (in bytes) or 10 s pass;
    // returns what was received by then.
    std::string wait_for_text(const std::string& expected,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Polls until `count` key events arrived or 10 s pass; returns them.
    std::vector<std::string> wait_for_key_events(std::size_t count,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::vector<std::string> lines() const;

    std::filesystem::path log_;
    ChildProcess process_;
    std::uint32_t window_ = 0;
};

// Runs setxkbmap on the display of `env` ("us", "de", or "us,de" with a variant list);
// throws when it fails.
void set_keyboard_layout(const Environment& env, const std::string& layouts, const std::string& variants = "");

} // namespace ov::test
