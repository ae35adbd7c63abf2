/*
 * Turns one UTF-8 text into the formats it is offered under, filters an owner's targets down to
 * those a backup reads, and converts Latin-1 back to UTF-8. The only state kept is a logger
 * fetched on first use. The four X text names decide both which slash-less targets a backup keeps
 * and which are logged as "text", so a change to them alters both.
 */
#include "platform/x11/clipboard_formats.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "core/text/utf8.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace ov::platform::x11 {

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> latin1_of(std::string_view utf8)
{
    // Repairing the text first gives the loop well-formed sequences. Each character then yields
    // one byte: "é" (0xC3 0xA9) becomes 0xE9, and "€" (U+20AC) becomes "?".
    const std::string valid = ov::text::to_valid_utf8(utf8);
    std::vector<std::uint8_t> out;
    out.reserve(valid.size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(valid.data());
    const auto length = static_cast<std::int32_t>(valid.size());
    std::int32_t at = 0;
    while (at < length) {
        UChar32 c = 0;
        // Moves `at` past the whole sequence, which is what ends the loop, and sets `c` negative
        // for an ill-formed one.
        U8_NEXT(data, at, length, c);
        out.push_back(c >= 0 && c < 0x100 ? static_cast<std::uint8_t>(c) : static_cast<std::uint8_t>('?'));
    }
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    // `substr` stops at the end of a shorter text, which then simply compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

constexpr std::array kXTextTargets{"TEXT", "STRING", "UTF8_STRING", "COMPOUND_TEXT"};

bool is_x_text_target(std::string_view name)
{
    return std::ranges::find(kXTextTargets, name) != kXTextTargets.end();
}

} // namespace

std::vector<ClipboardItem> text_formats(std::string_view utf8)
{
    return {
        {"text/plain;charset=utf-8", bytes_of(utf8)},
        {"UTF8_STRING", bytes_of(utf8)},
        {"text/plain", bytes_of(utf8)},
        {"STRING", latin1_of(utf8)},
        {"TEXT", bytes_of(utf8)},
    };
}

std::vector<std::string> select_backup_targets(std::span<const std::string> offered)
{
    auto image = std::ranges::find(offered, std::string_view("image/png"));
    if (image == offered.end())
        image = std::ranges::find_if(offered, [](const std::string& name) { return starts_with(name, "image/"); });

    std::vector<std::string> chosen;
    for (auto it = offered.begin(); it != offered.end(); ++it) {
        const std::string& name = *it;
        // `*image` is read only once an image was found. Comparing the name too keeps a repeated
        // entry of the chosen image. From "image/bmp", "image/png", "text/html" and "TARGETS", the
        // second and third stay.
        const bool keep = starts_with(name, "image/") ? it == image || (image != offered.end() && name == *image)
                                                      : name.find('/') != std::string::npos || is_x_text_target(name);
        if (keep)
            chosen.push_back(name);
    }
    return chosen;
}

std::string_view clipboard_format_kind(std::string_view target)
{
    if (is_x_text_target(target) || starts_with(target, "text/"))
        return "text";
    if (starts_with(target, "image/"))
        return "image";
    return "other";
}

std::string latin1_to_utf8(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // Bytes from 0x80 up need two UTF-8 bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 |
            // 0x29 = 0xA9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

void log_unreadable_item(std::string_view tag, std::string_view target, ItemFailure failure)
{
    static const auto log = ov::log::get("ov_platform::linux::clipboard_formats");
    log->warn("{} Clipboard backup: could not read one {} item ({}) [{}]", tag, clipboard_format_kind(target),
              failure == ItemFailure::TimedOut ? "timed out" : "failed", ov::Code::Plt02);
}

} // namespace ov::platform::x11
