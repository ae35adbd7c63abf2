/*
 * Checks how text is turned into clipboard targets, which offered targets are worth backing up,
 * and how a target is classed and logged. The cases call plain functions with fixed input and need
 * no X server. Text is offered under five targets in a fixed order, which the cases depend on when
 * they compare the list or pick an entry by index.
 */
#include "core/log/log.hpp"
#include "platform/x11/clipboard_formats.hpp"

#include <gtest/gtest.h>

namespace ov::platform::x11 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

TEST(TextFormats, AccentAndCheckMarkAreUtf8ExceptStringWhichIsLatin1WithQuestionMark)
{
    const std::string text = "\xC3\xA9\xE2\x9C\x93"; // "é✓"
    // STRING is limited to Latin-1: the accent is U+00E9 and fits in the single byte E9, while the
    // check mark, U+2713, has no Latin-1 code and becomes a question mark.
    const std::vector<ClipboardItem> expected{
        {"text/plain;charset=utf-8", bytes_of(text)},
        {"UTF8_STRING", bytes_of(text)},
        {"text/plain", bytes_of(text)},
        {"STRING", Bytes{0xE9, '?'}},
        {"TEXT", bytes_of(text)},
    };
    EXPECT_EQ(text_formats(text), expected);
}

TEST(TextFormats, EmptyTextOffersTheFiveTargetsWithoutBytes)
{
    const auto formats = text_formats("");
    ASSERT_EQ(formats.size(), 5u);
    for (const ClipboardItem& item : formats)
        EXPECT_TRUE(item.data.empty()) << item.format;
}

TEST(TextFormats, InvalidUtf8BecomesOneQuestionMarkPerBadSequenceInLatin1)
{
    // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    const auto formats = text_formats("a\xFF"
                                      "b");
    // Index 3 is the STRING target, the one in Latin-1.
    EXPECT_EQ(formats[3].data, (Bytes{'a', '?', 'b'}));
}

TEST(SelectBackupTargets, KeepsMimeTypesOneImageAndTheXTextTargets)
{
    struct Case {
        std::vector<std::string> offered;
        std::vector<std::string> saved;
    };
    // PNG wins over an image offered earlier; without PNG the first image offered is kept, so BMP
    // beats JPEG in the third case. Names without a slash are dropped unless they are known text
    // targets, and so is the empty name.
    const Case cases[] = {
        {{"TARGETS", "TIMESTAMP", "MULTIPLE", "image/jpeg", "image/png", "text/html", "UTF8_STRING", "APP_PRIVATE"},
         {"image/png", "text/html", "UTF8_STRING"}},
        {{"TARGETS", "TIMESTAMP", "MULTIPLE", "image/jpeg", "text/html", "UTF8_STRING", "APP_PRIVATE"},
         {"image/jpeg", "text/html", "UTF8_STRING"}},
        {{"image/bmp", "image/jpeg", "text/uri-list", "x-special/gnome-copied-files", "SAVE_TARGETS", ""},
         {"image/bmp", "text/uri-list", "x-special/gnome-copied-files"}},
        {{"COMPOUND_TEXT", "STRING", "TEXT", "text/plain;charset=utf-8"},
         {"COMPOUND_TEXT", "STRING", "TEXT", "text/plain;charset=utf-8"}},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(select_backup_targets(c.offered), c.saved) << ::testing::PrintToString(c.offered);
}

TEST(ClipboardFormatKind, NamesTextImageOrOther)
{
    // The slash matters: "image/" is already an image, while a bare "text" is other.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"TEXT", "text"},        {"STRING", "text"},
        {"UTF8_STRING", "text"}, {"COMPOUND_TEXT", "text"},
        {"text/html", "text"},   {"image/png", "image"},
        {"image/", "image"},     {"TARGETS", "other"},
        {"text", "other"},       {"application/x-thing", "other"},
        {"", "other"},
    };
    for (const auto& [target, kind] : cases)
        EXPECT_EQ(clipboard_format_kind(target), kind) << target;
}

TEST(Latin1ToUtf8, EveryByteIsTheCharacterOfItsCode)
{
    // Codes from 0x80 up take two bytes in UTF-8: E9 becomes C3 A9, and 80 becomes C2 80.
    const Bytes latin1{'c', 'a', 'f', 0xE9, 0xFF, 0x80};
    EXPECT_EQ(latin1_to_utf8(latin1), "caf\xC3\xA9\xC3\xBF\xC2\x80");
}

TEST(LogUnreadableItem, WarnsWithTheKindAndReasonButNotTheName)
{
    ov::log::Capture capture;
    log_unreadable_item("[Linux]", "image/png", ItemFailure::TimedOut);
    // The target name is chosen by the program that owns the clipboard, so the message gives only
    // its kind, here "other".
    log_unreadable_item("[Linux]", "application/x-secret-name", ItemFailure::Failed);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (ov::log::Record{ov::log::Level::Warn, "ov_platform::linux::clipboard_formats",
                                           "[Linux] Clipboard backup: could not read one image item (timed out) "
                                           "[E-PLT-02]"}));
    EXPECT_EQ(records[1].message, "[Linux] Clipboard backup: could not read one other item (failed) [E-PLT-02]");
}

} // namespace
} // namespace ov::platform::x11
