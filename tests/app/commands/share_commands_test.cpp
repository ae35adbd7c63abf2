/*
 * Tests for saving a share image to the download folder and for copying one to the clipboard,
 * along with the file name check, the strict Base64 decoder and the lookup of the download folder.
 * Both commands take text from their arguments, check and decode it, then act through hooks in a
 * ShareContext. The fixtures replace those hooks with ones that note revealed paths and copied
 * images. A refusal is a normal reply with an "error" key, whereas missing or mistyped arguments
 * give a result without a value.
 */
#include "app/commands/share.hpp"
#include "core/log/log.hpp"

#include "png_fixtures.hpp"
#include "support/env_map.hpp"
#include "support/files.hpp"
#include "support/peak_resident.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

namespace ov::app::commands {
namespace {

namespace fs = std::filesystem;
using namespace commands::test;
using ov::log::Level;

// A rejected call has no reply to look into and also yields "<no error>", so tests that expect
// success check something else as well.
std::string error_of(const CommandResult& reply)
{
    return reply && reply->contains("error") ? reply->at("error").get<std::string>() : std::string("<no error>");
}

TEST(ShareFileName, OnlyTheProductPrefixLowerCaseMiddleAndPngEndingPass)
{
    // The longest middle part allowed: 60 letters pass, and the row with one more fails.
    const std::string sixty(60, 'a');
    const std::pair<std::string, bool> cases[] = {
        {"orvane-card.png", true},          {"orvane--.png", true},
        {"orvane-" + sixty + ".png", true}, {"orvane-2025-06-01.png", true},
        {"orvane-.png", false},             {"orvane-" + sixty + "a.png", false},
        {"orvane-Card.png", false},         {"orvane-card.PNG", false},
        {"orvane-a.b.png", false},          {"orvane-a/b.png", false},
        {"orvane-a b.png", false},          {"orvane-\xc3\xa9.png", false},
        {"Orvane-card.png", false},         {"card.png", false},
        {"orvane-../x.png", false},         {"orvane.png", false},
    };
    for (const auto& [name, valid] : cases)
        EXPECT_EQ(valid_share_file_name(name), valid) << name;
}

TEST(StrictBase64, DecodesOnlyCanonicalPaddedStandardText)
{
    // Canonical means that the unused bits are zero too. QQ== and QR== would both give the byte A,
    // but R leaves a one bit over, so only the first is accepted.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"QUJD", "ABC"},   {"QUI=", "AB"},     {"QQ==", "A"},    {"", ""},        {"+/8=", "\xfb\xff"},
        {"QUI", {}},       {"QQ=", {}},        {"QQ===", {}},    {"QUJD=", {}},   {"QR==", {}},
        {"QUJD\nREVG", {}}, {"QUJD REVG", {}}, {"-_8=", {}},     {"QU=D", {}},    {"data:image/png;base64,QUJD", {}},
        // Bytes from 0x80 up are no Base64 letters, whatever the decoder makes of them.
        {"QUJ\x80", {}},   {"\xffQUJ", {}},   {"QU\xc3\xa9", {}}, {"Q\x80==", {}},
    };
    for (const auto& [text, expected] : cases) {
        auto decoded = decode_base64_strict(text, kMaxShareBytes);
        // Stops the test before the missing value would be read.
        if (expected) {
            ASSERT_TRUE(decoded) << text;
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *expected) << text;
        } else {
            EXPECT_FALSE(decoded) << text;
        }
    }
    // The limit counts decoded bytes, not letters. QUJD holds three bytes and exceeds 2, while
    // QUI= has as many letters but holds two bytes and fits.
    EXPECT_EQ(decode_base64_strict("QUJD", 2).error(), DecodeProblem::TooLarge);
    EXPECT_TRUE(decode_base64_strict("QUI=", 2));
}

// Runs the save command against a real folder, with the reveal hook reduced to a list of paths.
class ShareSave : public ::testing::Test {
protected:
    ov::test::TempDir dir;
    // The context asks for this at call time, so a test can point it elsewhere after the fixture
    // is built.
    fs::path downloads = dir.make_dir("Downloads");
    std::vector<fs::path> revealed;
    ShareContext context{
        .download_folder = [this] { return std::optional(downloads); },
        .copy_image = [](const RgbaImage&) -> std::expected<void, std::string> { return {}; },
        .reveal = [this](const fs::path& path) -> std::expected<void, std::string> {
            revealed.push_back(path);
            return {};
        },
    };

    // Returns the raw result, so a test can tell a refusal in the reply from a rejected call.
    CommandResult save(const std::string& name, std::string data)
    {
        Json args = {{"filename", name}};
        args["dataBase64"] = std::move(data);   // the large cases would otherwise be copied twice
        return share_save_file(context, args);
    }
};

TEST_F(ShareSave, RefusalsComeInTheirOrderAndTouchNoFile)
{
    const auto good = base64({1, 2, 3});
    // The first row is wrong twice, in name and in data, and the name's error wins. Saving takes
    // plain Base64, so the data URL form that copying requires is refused here even with valid
    // content.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"orvane-Card.png", "", "Invalid filename"},
        {"orvane-card.png", "", "Missing file data"},
        {"orvane-card.png", "QUJD\nREVG", "File data out of bounds"},
        {"orvane-card.png", "-_-_", "File data out of bounds"},
        {"orvane-card.png", "QUI", "File data out of bounds"},
        {"orvane-card.png", "data:image/png;base64," + good, "File data out of bounds"},
        {"orvane-card.png", "====", "File data out of bounds"},
    };
    for (const auto& [name, data, error] : cases) {
        auto reply = save(name, data);
        ASSERT_TRUE(reply);
        // Comparing the dumped reply also catches a key that should not be there.
        EXPECT_EQ(reply->dump(), Json({{"success", false}, {"error", error}}).dump()) << name << " " << data;
    }
    EXPECT_TRUE(fs::is_empty(downloads));
    EXPECT_TRUE(revealed.empty());
}

TEST_F(ShareSave, MissingOrMistypedArgumentsRejectTheCall)
{
    // These fail as calls, without a reply object, because the arguments cannot be read at all.
    EXPECT_FALSE(share_save_file(context, {{"filename", "orvane-a.png"}}));
    EXPECT_FALSE(share_save_file(context, {{"filename", 3}, {"dataBase64", "QUJD"}}));
    EXPECT_FALSE(share_copy_image(context, Json::object()));
}

TEST_F(ShareSave, WritesTheDecodedBytesUnchangedAndRevealsThem)
{
    // Includes zero, 255 and both line break bytes, which a text-mode write could alter. The data
    // is no PNG either: saving does not look at the content.
    const std::vector<std::uint8_t> bytes = {0, 255, 10, 13, 'n', 'o', 't', 'p', 'n', 'g'};
    auto reply = save("orvane-stats.png", base64(bytes));
    ASSERT_TRUE(reply);
    const auto target = downloads / "orvane-stats.png";
    EXPECT_EQ(reply->dump(), Json({{"success", true}, {"path", target.string()}}).dump());
    EXPECT_EQ(ov::test::read_file(target), std::string(bytes.begin(), bytes.end()));
    // The hook is given the resolved path, while the reply names the file inside the folder as
    // configured.
    EXPECT_EQ(revealed, std::vector{fs::canonical(target)});
}

TEST_F(ShareSave, NeverOverwritesAndTakesTheNextFreeNumber)
{
    ov::test::write_file(downloads / "orvane-x.png", "first");
    // The plain name counts as the first, so numbering starts at 2. With 2 taken as well, the new
    // file gets 3.
    ov::test::write_file(downloads / "orvane-x-2.png", "second");
    auto reply = save("orvane-x.png", base64({'n', 'e', 'w'}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at("path"), (downloads / "orvane-x-3.png").string());
    EXPECT_EQ(ov::test::read_file(downloads / "orvane-x.png"), "first");
    EXPECT_EQ(ov::test::read_file(downloads / "orvane-x-2.png"), "second");
    EXPECT_EQ(ov::test::read_file(downloads / "orvane-x-3.png"), "new");
}

TEST_F(ShareSave, ALinkInTheWayIsNeverWrittenThrough)
{
    const auto elsewhere = dir.path() / "elsewhere.png";
    // The link points at nothing, so a check that follows links would call the name free. It must
    // count as taken.
    fs::create_symlink(elsewhere, downloads / "orvane-x.png");
    auto reply = save("orvane-x.png", base64({'n', 'e', 'w'}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at("path"), (downloads / "orvane-x-2.png").string());
    // Would exist if the bytes had gone through the link.
    EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(ShareSave, SizeLimitIsInclusive)
{
    // Exactly the limit in decoded bytes; the Base64 text itself is about a third longer.
    const std::vector<std::uint8_t> full(kMaxShareBytes, 0x5a);
    auto reply = save("orvane-big.png", base64(full));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at("success"), true);
    EXPECT_EQ(fs::file_size(downloads / "orvane-big.png"), kMaxShareBytes);

    // One byte more is refused before a file is made.
    auto over = full;
    over.push_back(1);
    reply = save("orvane-bigger.png", base64(over));
    EXPECT_EQ(error_of(reply), "File data out of bounds");
    EXPECT_FALSE(fs::exists(downloads / "orvane-bigger.png"));
}

TEST_F(ShareSave, AMissingDownloadFolderFailsWithTheSystemsTextAndIsNotCreated)
{
    ov::log::Capture log;
    downloads = dir.path() / "gone";
    auto reply = save("orvane-x.png", base64({1}));
    // The reply carries the system's full text, while the log line names only the kind of failure.
    EXPECT_EQ(error_of(reply), "No such file or directory (os error 2)");
    EXPECT_TRUE(log.contains(Level::Error, "Share image could not be saved to Downloads (entity not found) [E-CMD-04]"));
    // A missing folder is reported, not quietly made.
    EXPECT_FALSE(fs::exists(downloads));
}

TEST_F(ShareSave, AFailedRevealStillSucceedsWithOneWarning)
{
    ov::log::Capture log;
    // The file is already written when this fails, so the reply stays a success and the failure
    // goes to the log.
    context.reveal = [](const fs::path&) -> std::expected<void, std::string> { return std::unexpected("no file manager"); };
    auto reply = save("orvane-x.png", base64({1}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at("success"), true);
    const auto target = downloads / "orvane-x.png";
    EXPECT_TRUE(log.contains(Level::Warn,
                             "Could not show " + target.string() + " in the file manager: no file manager [E-CMD-02]"));
}

TEST(DownloadFolder, ComesOnlyFromTheUserDirsEntry)
{
    ov::test::TempDir dir;
    const auto config = dir.make_dir("config");
    // A real folder with the usual name, so that a fallback to it would show up in the last
    // checks.
    dir.make_dir("home/Downloads");
    const ov::test::EnvMap env{{"HOME", (dir.path() / "home").string()}, {"XDG_CONFIG_HOME", config.string()}};
    // The value must be quoted and must start at $HOME or at the root. An escaped quote is
    // unescaped, the home folder itself does not count, and the first of two entries wins. The
    // folder need not exist: no folder is made for the name with the quote, yet it is returned.
    const std::pair<std::string, std::optional<fs::path>> cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", dir.path() / "home/Downloads"},
        {"# comment\n  XDG_DOWNLOAD_DIR\t=\"/srv/drop\"\n", fs::path("/srv/drop")},
        {"XDG_DOWNLOAD_DIR=\"$HOME/My\\\"Files\"\n", dir.path() / "home/My\"Files"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", fs::path("/first")},
    };
    for (const auto& [file, expected] : cases) {
        ov::test::write_file(config / "user-dirs.dirs", file);
        EXPECT_EQ(user_download_folder(ov::test::env_lookup(env)), expected) << file;
    }
    // A file past its limit is not read; a FIFO is not waited on.
    std::string entry = "XDG_DOWNLOAD_DIR=\"/srv/drop\"\n";
    // Fills the file with line breaks up to exactly the limit, which is still read; the longer
    // file below is one byte over.
    entry.resize(kMaxUserDirsBytes, '\n');
    ov::test::write_file(config / "user-dirs.dirs", entry);
    EXPECT_EQ(user_download_folder(ov::test::env_lookup(env)), fs::path("/srv/drop"));
    ov::test::write_file(config / "user-dirs.dirs", entry + "\n");
    EXPECT_EQ(user_download_folder(ov::test::env_lookup(env)), std::nullopt);
    fs::remove(config / "user-dirs.dirs");
    // Opening a FIFO for reading normally waits for a writer, and there is none, so a plain open
    // would hang the test here.
    ASSERT_EQ(::mkfifo((config / "user-dirs.dirs").c_str(), 0600), 0);
    EXPECT_EQ(user_download_folder(ov::test::env_lookup(env)), std::nullopt);

    fs::remove(config / "user-dirs.dirs");
    EXPECT_EQ(user_download_folder(ov::test::env_lookup(env)), std::nullopt);

    // Without the file there is no folder, even though a Downloads folder exists.
    ShareContext context{.download_folder = [&] { return user_download_folder(ov::test::env_lookup(env)); }};
    auto reply = share_save_file(context, {{"filename", "orvane-x.png"}, {"dataBase64", "QUJD"}});
    EXPECT_EQ(error_of(reply), "unknown path");
    // The decoded bytes did not end up in the existing folder either.
    EXPECT_TRUE(fs::is_empty(dir.path() / "home/Downloads"));
}

// A real PNG whose header claims a canvas of `side` by `side` pixels.
std::vector<std::uint8_t> claimed_canvas_png(std::uint32_t side)
{
    // Starts from a valid image of one pixel, so only the size fields and their checksum differ
    // from a real file.
    auto png = encode_png({1, 2, 3, 4}, 1, 1, PNG_FORMAT_RGBA);
    // IHDR data starts after the 8-byte signature, length and type; its CRC follows 13 bytes later.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        // PNG stores numbers with the highest byte first, so the shifts run 24, 16, 8, 0.
        for (int i = 0; i < 4; ++i)
            png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    // Signature, length and type take 8, 4 and 4 bytes, so the width is at 16 and the height at
    // 20.
    put32(16, side);
    put32(20, side);
    // The checksum covers the 4 type bytes and 13 data bytes, 17 from offset 12, and sits at 29.
    // It has to come after both sizes are set, or the header would be refused for its checksum and
    // not for its size.
    put32(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
    return png;
}

// Runs the copy command with a clipboard that keeps the images it is given, or fails on demand.
class ShareCopy : public ::testing::Test {
protected:
    std::vector<RgbaImage> copied;
    // When set, the copy hook returns this text as its error and keeps no image.
    std::optional<std::string> clipboard_failure;
    ShareContext context{
        .download_folder = [] { return std::optional<fs::path>(); },
        .copy_image = [this](const RgbaImage& image) -> std::expected<void, std::string> {
            if (clipboard_failure)
                return std::unexpected(*clipboard_failure);
            copied.push_back(image);
            return {};
        },
        .reveal = [](const fs::path&) -> std::expected<void, std::string> { return {}; },
    };

    CommandResult copy(const std::string& url) { return share_copy_image(context, {{"pngDataUrl", url}}); }
};

TEST_F(ShareCopy, RefusesWhatIsNotADecodablePng)
{
    const auto png = encode_png({9, 9, 9, 255}, 1, 1, PNG_FORMAT_RGBA);
    const std::vector<std::uint8_t> jpeg = {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0};
    // The prefix is matched as exact text, so capitals or an extra parameter are refused even with
    // a good PNG behind them. Behind a right prefix, content that is empty, no PNG, unpadded or
    // cut off fails as a decode. Of the two claimed canvases, 100000 is over the size limit, while
    // 8192 passes it and fails for lack of data.
    const std::pair<std::string, std::string> cases[] = {
        {"data:image/jpeg;base64," + base64(png), "Expected a PNG data URL"},
        {"DATA:IMAGE/PNG;BASE64," + base64(png), "Expected a PNG data URL"},
        {"data:image/png;charset=x;base64," + base64(png), "Expected a PNG data URL"},
        {"data:image/png", "Expected a PNG data URL"},
        {"data:image/png;base64,", "Image decode failed"},
        {"data:image/png;base64," + base64(jpeg), "Image decode failed"},
        {"data:image/png;base64,iVBORw0KGgo", "Image decode failed"},
        {"data:image/png;base64," + base64({png.begin(), png.begin() + 40}), "Image decode failed"},
        {png_data_url(claimed_canvas_png(100000)), "Image too large"},
        {png_data_url(claimed_canvas_png(8192)), "Image decode failed"},
    };
    // Prints only the start of the URL, which is enough to tell most rows apart.
    for (const auto& [url, error] : cases)
        EXPECT_EQ(error_of(copy(url)), error) << url.substr(0, 40);
    EXPECT_TRUE(copied.empty());
}

// 8192 by 8192 is within the limits, 256 MiB of pixels, which a file of 70
// bytes cannot fill; they used to be allocated before the data ran out.
TEST_F(ShareCopy, ACanvasLargerThanItsDataCouldFillIsRefusedBeforeItsPixelsAreAllocated)
{
    const auto url = png_data_url(claimed_canvas_png(8192));
    // Read after the URL is built, so that building it does not count. The peak does not fall
    // again, so even a short-lived pixel buffer would show.
    const long before = ov::test::peak_resident_kib();
    EXPECT_EQ(error_of(copy(url)), "Image decode failed");
    // In KiB, so the bound is 64 MiB, a quarter of what the claimed pixels would need.
    EXPECT_LT(ov::test::peak_resident_kib() - before, 64 * 1024);

    // A plain canvas packs about a thousand to one and is still read.
    const auto plain = encode_png(std::vector<std::uint8_t>(2048 * 2048, 0), 2048, 2048, PNG_FORMAT_GRAY);
    // Makes sure the sample is as dense as intended: 4194304 pixels must fit in fewer than 8388
    // bytes. Otherwise the check below would not show that a very compact but honest image gets
    // through.
    ASSERT_LT(plain.size(), 2048 * 2048 / 500);
    EXPECT_EQ(error_of(copy(png_data_url(plain))), "<no error>");
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].width, 2048u);
}

TEST_F(ShareCopy, EveryPngKindReachesTheClipboardAsRgba)
{
    struct Case {
        std::uint32_t format;
        std::vector<std::uint8_t> samples;   // two pixels
        std::vector<std::uint8_t> rgba;
    };
    // Gray values are repeated into red, green and blue, and kinds without alpha become opaque:
    // gray 200 gives 200, 200, 200, 255. Alpha that is present is kept, even when it is zero.
    const Case cases[] = {
        {PNG_FORMAT_RGBA, {255, 0, 0, 255, 0, 0, 255, 128}, {255, 0, 0, 255, 0, 0, 255, 128}},
        {PNG_FORMAT_RGB, {10, 20, 30, 40, 50, 60}, {10, 20, 30, 255, 40, 50, 60, 255}},
        {PNG_FORMAT_GRAY, {0, 200}, {0, 0, 0, 255, 200, 200, 200, 255}},
        {PNG_FORMAT_GA, {255, 0, 100, 255}, {255, 255, 255, 0, 100, 100, 100, 255}},
        {PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_COLORMAP, {}, {}},   // filled below: a palette image
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> png;
        std::vector<std::uint8_t> expected = c.rgba;
        // A palette image needs its color table written along with the pixels, so this case calls
        // libpng directly.
        if (c.format & PNG_FORMAT_FLAG_COLORMAP) {
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            image.width = 2;
            image.height = 1;
            image.format = PNG_FORMAT_RGB_COLORMAP;
            image.colormap_entries = 2;
            // The indexes run 1, 0, the reverse of the table, so a reader that ignored them would
            // put the colors in the wrong order.
            const std::uint8_t colormap[] = {1, 2, 3, 250, 251, 252};
            const std::uint8_t indexes[] = {1, 0};
            png_alloc_size_t size = 0;
            // Asks for the size first, so that the buffer is large enough for the real write.
            ASSERT_TRUE(png_image_write_get_memory_size(image, size, 0, indexes, 0, colormap));
            png.resize(size);
            ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, indexes, 0, colormap));
            // The write sets the size to the bytes it used; anything beyond that must not go into
            // the URL.
            png.resize(size);
            expected = {250, 251, 252, 255, 1, 2, 3, 255};
        } else {
            png = encode_png(c.samples, 2, 1, c.format);
        }
        // Earlier rows left their image here, and the count below expects just this one.
        copied.clear();
        auto reply = copy(png_data_url(png));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->dump(), Json({{"success", true}}).dump());
        ASSERT_EQ(copied.size(), 1u);
        EXPECT_EQ(copied[0].width, 2u);
        EXPECT_EQ(copied[0].height, 1u);
        EXPECT_EQ(copied[0].pixels, expected) << c.format;
    }
}

TEST_F(ShareCopy, AClipboardFailureIsLoggedWithoutItsReasonAndReplied)
{
    ov::log::Capture log;
    clipboard_failure = "the clipboard is busy";
    auto reply = copy(png_data_url(encode_png({1, 2, 3, 4}, 1, 1, PNG_FORMAT_RGBA)));
    // The caller gets the clipboard's own reason, while the log has only the general message.
    EXPECT_EQ(error_of(reply), "the clipboard is busy");
    ASSERT_TRUE(log.contains(Level::Error, "Share image could not be copied [E-CMD-03]"));
    // Looks through every captured record, so the reason cannot slip in through another line.
    for (const auto& record : log.records())
        EXPECT_EQ(record.message.find("busy"), std::string::npos);
}

} // namespace
} // namespace ov::app::commands
