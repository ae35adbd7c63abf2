#pragma once

// The inserter's words: labels and codes of each failure kind, method labels,
// what the user is told after a failed typing call, and the preparation of a
// text for typing.

#include "core/base/error.hpp"
#include "core/desktop/focused_app.hpp"
#include "platform/insertion_types.hpp"
#include "platform/platform_error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app::recording {

inline constexpr std::string_view kDefaultInsertFailureText = "Could not insert text into the focused application.";

// "blocked", "focus-lost", "no-accessibility", "untypeable", "other".
std::string_view kind_label(const ov::platform::PlatformError& error);
// Ins02, Ins03, Ins04, Ins05, Ins01.
ov::Code kind_code(const ov::platform::PlatformError& error);

// "paste", "plain-paste", "shift-insert".
std::string_view paste_method_label(ov::platform::PasteShortcut shortcut);
// The label, with " via fallback" when a fallback did the work.
std::string method_label(std::string_view label, bool via_fallback);

// What the user reads after a failed typing call.
std::string typing_failure_user_text(const ov::platform::PlatformError& error);

// The first five characters as "U+00E9 U+00DF …".
std::string sample_untypeable_chars(const std::vector<char32_t>& characters);

// "Name (pid 42)", the bare name, or "an unknown app".
std::string describe_insert_target(const std::optional<ov::core::desktop::FocusedApp>& target);

// No-break and narrow no-break spaces as plain spaces; nothing else changes.
std::string replace_no_break_spaces(std::string_view text);
bool has_line_break(std::string_view text);
// Each run of line breaks, with the other white space on both sides of it, as one space.
std::string flatten_line_breaks(std::string_view text);
// Whether the text holds an ASCII space.
bool has_space(std::string_view text);

} // namespace ov::app::recording
