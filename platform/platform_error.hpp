#pragma once

// How a keyboard operation (paste, cut, copy, typing) fails, and the codes of
// the platform layer's own log lines.

#include "core/base/error.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace ov::platform {

class PlatformError {
public:
    enum class Kind { TargetElevated, FocusLost, Message, UnsupportedCharacters, Failed };

    static PlatformError target_elevated() { return PlatformError(Kind::TargetElevated, {}, {}); }
    static PlatformError focus_lost() { return PlatformError(Kind::FocusLost, {}, {}); }
    // A text already worded for the user.
    static PlatformError message(std::string text) { return PlatformError(Kind::Message, std::move(text), {}); }
    static PlatformError unsupported_characters(std::vector<char32_t> characters)
    {
        return PlatformError(Kind::UnsupportedCharacters, {}, std::move(characters));
    }
    static PlatformError failed(std::string text) { return PlatformError(Kind::Failed, std::move(text), {}); }
    // A Failed whose cause is the X11 session itself: its connection, its
    // keymap or the XTest extension.
    static PlatformError failed_in_x11(std::string text)
    {
        PlatformError error(Kind::Failed, std::move(text), {});
        error.x11_session_ = true;
        return error;
    }

    Kind kind() const { return kind_; }
    // The text of Message and Failed; empty for the others.
    const std::string& text() const { return text_; }
    // The characters of UnsupportedCharacters; empty for the others.
    const std::vector<char32_t>& characters() const { return characters_; }
    // Whether the X11 session could not be used (see `failed_in_x11`).
    bool in_x11_session() const { return x11_session_; }

    bool operator==(const PlatformError&) const = default;

private:
    PlatformError(Kind kind, std::string text, std::vector<char32_t> characters)
        : kind_(kind),
          text_(std::move(text)),
          characters_(std::move(characters))
    {
    }

    Kind kind_;
    std::string text_;
    std::vector<char32_t> characters_;
    bool x11_session_ = false;
};

// The text form a caller shows or logs: "Another window took focus",
// "unsupported characters: ['é', 'ß']", or the carried text.
std::string to_string(const PlatformError& error);

// A clipboard, selection or focus failure text as a keyboard-operation failure.
PlatformError platform_error_to_string(std::string failure);

// The codes of the platform layer's log lines; there are no others.
struct PlatformCode {
    std::string_view code;
    std::string_view condition;
};

inline constexpr std::array<PlatformCode, 10> kPlatformCodes{{
    {ov::code_text(ov::Code::Plt01), "modifier keys still held when the wait's limit passed; inserting anyway"},
    {ov::code_text(ov::Code::Plt02), "one format of a clipboard backup was unreadable"},
    {ov::code_text(ov::Code::Plt03), "releasing a modifier key after inserting failed"},
    {ov::code_text(ov::Code::Plt04), "writing the Wayland clipboard failed"},
    {ov::code_text(ov::Code::Plt05), "the X11 focused window was not identified"},
    {ov::code_text(ov::Code::Plt06), "the Wayland clipboard backup was limited to text"},
    {ov::code_text(ov::Code::Plt07), "the X11 clipboard owner did not respond; the clipboard is not restored"},
    {ov::code_text(ov::Code::Plt08), "the X11 clipboard backup timed out; a partial clipboard is restored"},
    {ov::code_text(ov::Code::Plt09), "the keyboard layout is not supported for typing; the US layout is used"},
    {ov::code_text(ov::Code::Plt18), "saving the keyboard-control grant failed"},
}};

} // namespace ov::platform
