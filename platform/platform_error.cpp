#include "platform/platform_error.hpp"

#include "platform/insertion_types.hpp"

#include <fmt/format.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace ov::platform {
namespace {

void append_utf8(std::string& out, char32_t c)
{
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
    if (!error)
        out.append(buffer, static_cast<std::size_t>(length));
}

// One character in single quotes, with the usual escapes for quotes,
// backslashes and control characters.
std::string quoted(char32_t c)
{
    std::string out = "'";
    switch (c) {
    case U'\'': out += "\\'"; break;
    case U'\\': out += "\\\\"; break;
    case U'\n': out += "\\n"; break;
    case U'\r': out += "\\r"; break;
    case U'\t': out += "\\t"; break;
    case U'\0': out += "\\0"; break;
    default:
        if (u_iscntrl(static_cast<UChar32>(c)) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else
            append_utf8(out, c);
    }
    out += "'";
    return out;
}

} // namespace

std::string_view to_string(PasteShortcut shortcut)
{
    switch (shortcut) {
    case PasteShortcut::Default: return "Default";
    case PasteShortcut::PlainText: return "PlainText";
    case PasteShortcut::ShiftInsert: return "ShiftInsert";
    }
    return "Default";
}

std::string to_string(const PlatformError& error)
{
    switch (error.kind()) {
    case PlatformError::Kind::TargetElevated: return "the focused app is running as administrator";
    case PlatformError::Kind::FocusLost: return "Another window took focus";
    case PlatformError::Kind::Message:
    case PlatformError::Kind::Failed: return error.text();
    case PlatformError::Kind::UnsupportedCharacters: {
        std::string list;
        for (const char32_t c : error.characters()) {
            if (!list.empty())
                list += ", ";
            list += quoted(c);
        }
        return fmt::format("unsupported characters: [{}]", list);
    }
    }
    return error.text();
}

PlatformError platform_error_to_string(std::string failure)
{
    return PlatformError::failed(std::move(failure));
}

} // namespace ov::platform
