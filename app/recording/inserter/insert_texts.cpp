/*
 * Turns platform errors, paste shortcuts and insertion targets into log labels, issue codes and
 * user messages, and prepares text for simulated typing. The functions keep no state between calls
 * apart from one compiled pattern. For typing, no-break spaces are replaced first and line breaks
 * flattened after that, if the target needs it.
 */
#include "app/recording/inserter/insert_texts.hpp"

#include "core/text/utf8.hpp"
#include "core/transcription/regex.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace ov::app::recording {

using ov::platform::PlatformError;

std::string_view kind_label(const PlatformError& error)
{
    switch (error.kind()) {
    case PlatformError::Kind::TargetElevated: return "blocked";
    case PlatformError::Kind::FocusLost: return "focus-lost";
    case PlatformError::Kind::Message: return "no-accessibility";
    case PlatformError::Kind::UnsupportedCharacters: return "untypeable";
    case PlatformError::Kind::Failed: return "other";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind is left out.
    return "other";
}

ov::Code kind_code(const PlatformError& error)
{
    switch (error.kind()) {
    case PlatformError::Kind::TargetElevated: return ov::Code::Ins02;
    case PlatformError::Kind::FocusLost: return ov::Code::Ins03;
    case PlatformError::Kind::Message: return ov::Code::Ins04;
    case PlatformError::Kind::UnsupportedCharacters: return ov::Code::Ins05;
    case PlatformError::Kind::Failed: return ov::Code::Ins01;
    }
    return ov::Code::Ins01;
}

std::string_view paste_method_label(ov::platform::PasteShortcut shortcut)
{
    switch (shortcut) {
    case ov::platform::PasteShortcut::Default: return "paste";
    case ov::platform::PasteShortcut::PlainText: return "plain-paste";
    case ov::platform::PasteShortcut::ShiftInsert: return "shift-insert";
    }
    return "paste";
}

std::string method_label(std::string_view label, bool via_fallback)
{
    return via_fallback ? fmt::format("{} via fallback", label) : std::string(label);
}

std::string typing_failure_user_text(const PlatformError& error)
{
    // The platform's own text wins over the fixed sentences, and the session is looked at only for
    // the kinds that remain after these two checks.
    if (error.kind() == PlatformError::Kind::Message)
        return error.text();
    if (error.kind() == PlatformError::Kind::UnsupportedCharacters)
        return "Could not insert one or more characters in the focused app.";
    if (error.in_x11_session())
        return "Type mode is unavailable in this Linux session right now. Verify the active X11 session and try "
               "again.";
    return "Type mode failed to simulate keyboard input in the focused app.";
}

std::string sample_untypeable_chars(const std::vector<char32_t>& characters)
{
    std::string sample;
    const auto count = std::min<std::size_t>(characters.size(), 5);
    // Four hex digits are a minimum, not a limit: é gives U+00E9 and an emoji can give U+1F600. An
    // empty list gives an empty string.
    for (std::size_t i = 0; i < count; ++i)
        sample += fmt::format("{}U+{:04X}", i == 0 ? "" : " ", static_cast<std::uint32_t>(characters[i]));
    return sample;
}

std::string describe_insert_target(const std::optional<ov::core::desktop::FocusedApp>& target)
{
    if (!target)
        return "an unknown app";
    if (target->pid)
        return fmt::format("{} (pid {})", target->display_name, *target->pid);
    return target->display_name;
}

std::string replace_no_break_spaces(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // These are the UTF-8 bytes of U+00A0 and, below, U+202F. The index skips one byte less
        // than the sequence has, since the loop adds the last step. Near the end substr returns a
        // shorter piece, which can't match, so a cut-off sequence is copied as it is.
        if (text.substr(i, 2) == "\xc2\xa0") {
            out.push_back(' ');
            i += 1;
        } else if (text.substr(i, 3) == "\xe2\x80\xaf") {
            out.push_back(' ');
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool has_line_break(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

std::string flatten_line_breaks(std::string_view text)
{
    // Compiled once, on first use. "a \r\n\n  b" becomes "a b", and a break at the very end still
    // leaves a space. White space between two breaks splits the run, so "a\n \nb" is matched twice
    // and gets two spaces.
    static const auto pattern = ov::core::transcription::Regex::unicode(R"([^\S\r\n]*(?:\r\n|\r|\n)+[^\S\r\n]*)");
    return pattern.replace_all(text, " ");
}

bool has_space(std::string_view text)
{
    return text.find(' ') != std::string_view::npos;
}

} // namespace ov::app::recording
