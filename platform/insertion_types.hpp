#pragma once

// The small records that travel between the inserter and the input backends.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace ov::platform {

// The keystroke that pastes into an application.
enum class PasteShortcut : std::uint8_t {
    Default,     // Ctrl+V
    PlainText,   // Ctrl+Shift+V
    ShiftInsert, // Shift+Insert
};

// "Default", "PlainText", "ShiftInsert": the form log lines use.
std::string_view to_string(PasteShortcut shortcut);

// How one typing call sends spaces and line breaks.
struct TypeOptions {
    bool shift_space = false; // each space with Shift held
    bool shift_enter = false; // each line break as Shift+Enter
    bool operator==(const TypeOptions&) const = default;
};

// What an application needs of typed text.
struct SpaceHandling {
    bool shift_space = false;         // spaces must be typed with Shift held
    bool flatten_line_breaks = false; // line breaks must not reach it; they become spaces
    bool operator==(const SpaceHandling&) const = default;
};

struct InsertionTimings {
    std::chrono::milliseconds first{50};
    std::chrono::milliseconds second{150};
    std::chrono::milliseconds third{100};
    bool operator==(const InsertionTimings&) const = default;
};

} // namespace ov::platform
