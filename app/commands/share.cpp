/*
 * Saves a shared PNG into the user's download folder or puts it on the clipboard. Both commands
 * check the text from the page first, decode its base64 within a size limit, and then hand the
 * result to the file system or to the context's `copy_image`. Saving finds the folder through
 * `user_download_folder`, writes with `write_new_file` and finally asks the file manager to show
 * the file. Arguments that cannot be read are command errors; later failures are ordinary replies
 * with "success" false and an error text.
 */
#include "app/commands/share.hpp"
#include "app/command_table/command_table.hpp"
#include "core/base/error.hpp"

#include "app/host/paths.hpp"
#include "core/base/fd.hpp"
#include "core/base/owned.hpp"
#include "core/command/arguments.hpp"
#include "core/fs/bounded_read.hpp"
#include "core/fs/io_error.hpp"
#include "core/log/log.hpp"
#include "core/text/utf8.hpp"
#include "webview/main_thread.hpp"
#include "webview/session_bus.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

namespace ov::app::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNamePrefix = "orvane-";
constexpr std::string_view kNameSuffix = ".png";
// Counts only the part between prefix and suffix, so the longest accepted name has 7 + 60 + 4 = 71
// characters.
constexpr std::size_t kMaxNameMiddle = 60;
constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";
constexpr std::string_view kDownloadKey = "XDG_DOWNLOAD_DIR";

const auto& share_log()
{
    static const auto log = ov::log::get("orvane_lib::commands::system");
    return log;
}

// The "error" key is left out altogether when there is no error, not set to null.
Json action(bool success, std::optional<std::string> error = std::nullopt)
{
    Json out = Json::object();
    out["success"] = success;
    if (error)
        out["error"] = *error;
    return out;
}

std::string_view trim_blanks(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    // Without this return, a blank text would make `substr` start past the end and throw.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The quoted value of a user-dirs line, backslashes making the next character literal.
std::optional<std::string> quoted_value(std::string_view text)
{
    // Blanks before the opening quote are allowed, and whatever follows the closing quote is
    // ignored.
    text = trim_blanks(text);
    if (!text.starts_with('"'))
        return std::nullopt;
    std::string value;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '"')
            return value;
        // Skips the backslash and takes the next character as it is, so "a\"b" gives a"b and the
        // inner quote does not end the value. The bound keeps a backslash at the very end from
        // reading past the text.
        if (text[i] == '\\' && i + 1 < text.size())
            ++i;
        value += text[i];
    }
    return std::nullopt;   // no closing quote
}

// Accepts two forms: with HOME=/home/u, "$HOME/Downloads" becomes /home/u/Downloads, and an
// absolute path stays as it is. A bare "$HOME/", a missing HOME and a relative path give nothing.
std::optional<fs::path> download_entry_path(const std::string& value, const ov::env::EnvLookup& env)
{
    constexpr std::string_view kHome = "$HOME/";
    if (value.starts_with(kHome)) {
        const auto home = ov::env::non_empty(env, "HOME");
        if (value.size() == kHome.size() || !home)
            return std::nullopt;
        return fs::path(*home) / value.substr(kHome.size());
    }
    if (value.starts_with('/'))
        return fs::path(value);
    return std::nullopt;
}

// Expects the stem without its suffix: "orvane-a" and 2 give "orvane-a-2.png".
fs::path numbered_candidate(const fs::path& folder, std::string_view stem, unsigned long number)
{
    return folder / fmt::format("{}-{}{}", stem, number, kNameSuffix);
}

} // namespace

bool valid_share_file_name(std::string_view name)
{
    if (!name.starts_with(kNamePrefix) || !name.ends_with(kNameSuffix))
        return false;
    // Keeps the unsigned subtraction below from wrapping if prefix and suffix were ever changed so
    // that they can overlap in a short name.
    if (name.size() < kNamePrefix.size() + kNameSuffix.size())
        return false;
    const auto middle = name.substr(kNamePrefix.size(), name.size() - kNamePrefix.size() - kNameSuffix.size());
    if (middle.empty() || middle.size() > kMaxNameMiddle)
        return false;
    // With neither slashes nor dots allowed, the name stays a single path component directly in
    // the download folder.
    return std::ranges::all_of(middle,
                               [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::optional<fs::path> user_download_folder(const ov::env::EnvLookup& env)
{
    const auto config = host::config_folder(env);
    if (!config)
        return std::nullopt;
    // `O_NONBLOCK` keeps the open from waiting for a writer should the path be a FIFO.
    const auto text = ov::core::read_file_bounded(*config / "user-dirs.dirs", kMaxUserDirsBytes, O_NONBLOCK);
    if (!text)
        return std::nullopt;
    for (std::string_view rest = *text; !rest.empty();) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // A last line without a newline empties `rest`, which ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || trim_blanks(line.substr(0, equals)) != kDownloadKey)
            continue;
        const auto value = quoted_value(line.substr(equals + 1));
        // The first entry with the key decides: if its value is unusable the answer is nothing,
        // and later lines are not tried. A commented-out line does not match, as its key starts
        // with "#".
        return value ? download_entry_path(*value, env) : std::nullopt;
    }
    return std::nullopt;
}

// ENOENT, for example, reads "No such file or directory (os error 2)".
std::string io_error_text(std::error_code error)
{
    return fmt::format("{} (os error {})", error.message(), error.value());
}

std::expected<void, std::string> reveal_with_file_manager(const fs::path& file)
{
    const auto bus = ov::webview::get_session_bus();
    if (!bus)
        return std::unexpected(std::string("no session bus"));
    ov::Owned<gchar, g_free> uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    if (!uri)
        return std::unexpected(std::string("the path cannot be written as a file URI"));
    // The "^as" format below reads a null-terminated array, hence the closing `nullptr`; the "s"
    // after it takes the separate last argument.
    const gchar* uris[] = {uri.get(), nullptr};
    auto reply = ov::webview::call_session_bus(bus.get(), "org.freedesktop.FileManager1",
                                               "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                               "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    return {};
}

// Returns nothing on purpose of its callers' result: a failure to show the file is only logged, so
// a finished save still counts as a success.
void show_in_file_manager(const RevealFile& reveal, const fs::path& file)
{
    std::error_code failure;
    const auto canonical = fs::canonical(file, failure);
    // Starts out as the failure of `canonical` and is replaced only if that succeeded, so `reveal`
    // is not called with an unresolved path.
    std::expected<void, std::string> shown = std::unexpected(io_error_text(failure));
    if (!failure)
        shown = reveal(canonical);
    if (!shown)
        share_log()->warn("Could not show {} in the file manager: {} [{}]", file.string(), shown.error(),
                          ov::Code::Cmd02);
}

std::expected<void, std::string> copy_image_to_clipboard(const RgbaImage& image)
{
    // GTK's clipboard must be used on the main thread. The lambda borrows `image` by reference,
    // which works because this call waits for its result.
    return ov::webview::run_on_main([&]() -> std::expected<void, std::string> {
        GtkClipboard* clipboard = gdk_display_get_default() ? gtk_clipboard_get(GDK_SELECTION_CLIPBOARD) : nullptr;
        if (!clipboard)
            return std::unexpected(std::string("No clipboard is available on this desktop"));
        // `g_bytes_new` copies the pixels and the pixbuf takes its own reference to them, so
        // neither depends on `image` or `pixels` afterwards.
        ov::Owned<GBytes, g_bytes_unref> pixels(g_bytes_new(image.pixels.data(), image.pixels.size()));
        // Four channels of 8 bits and no row padding: an image 100 pixels wide has rows of 400
        // bytes.
        ov::Owned<GdkPixbuf, g_object_unref> pixbuf(gdk_pixbuf_new_from_bytes(
            pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width), static_cast<int>(image.height),
            static_cast<int>(image.width * 4)));
        if (!pixbuf)
            return std::unexpected(std::string("The image could not be prepared for the clipboard"));
        gtk_clipboard_set_image(clipboard, pixbuf.get());
        // Asks a clipboard manager, if one runs, to keep the image after the application exits.
        gtk_clipboard_store(clipboard);
        return {};
    });
}

CommandResult share_save_file(const ShareContext& context, const Json& args)
{
    const ov::command::Arguments arguments("share_save_file", args);
    auto filename = arguments.text("filename");
    if (!filename)
        return std::unexpected(filename.error());
    auto data = arguments.text("dataBase64");
    if (!data)
        return std::unexpected(data.error());

    if (!valid_share_file_name(*filename))
        return action(false, "Invalid filename");
    if (data->empty())
        return action(false, "Missing file data");
    auto bytes = decode_base64_strict(*data, kMaxShareBytes);
    // Malformed base64, too many bytes and an empty result share one reply.
    if (!bytes || bytes->empty())
        return action(false, "File data out of bounds");
    const auto folder = context.download_folder();
    if (!folder)
        return action(false, "unknown path");

    // Creating exclusively and never through a link: an existing entry of any
    // kind, a dangling link or one made since we looked, moves on to the next number.
    const std::string_view stem = std::string_view(*filename).substr(0, filename->size() - kNameSuffix.size());
    fs::path target = *folder / *filename;
    std::expected<void, std::error_code> written;
    for (unsigned long number = 2;; ++number) {
        written = write_new_file(target, *bytes, O_EXCL, 0666);
        // Only an existing entry leads to another try: "orvane-a.png" is followed by
        // "orvane-a-2.png", then "orvane-a-3.png". Other errors, such as a missing permission,
        // would recur for each number and end the loop.
        if (written || written.error() != std::errc::file_exists)
            break;
        target = numbered_candidate(*folder, stem, number);
    }
    if (!written) {
        share_log()->error("Share image could not be saved to Downloads ({}) [{}]",
                           ov::core::io_error_kind_text(written.error()), ov::Code::Cmd04);
        return action(false, io_error_text(written.error()));
    }
    show_in_file_manager(context.reveal, target);
    Json out = action(true);
    // File names on Linux may hold arbitrary bytes, while the JSON library throws when it
    // serialises invalid UTF-8.
    out["path"] = ov::text::to_valid_utf8(target.string());
    return out;
}

CommandResult share_copy_image(const ShareContext& context, const Json& args)
{
    auto url = ov::command::Arguments("share_copy_image", args).text("pngDataUrl");
    if (!url)
        return std::unexpected(url.error());
    if (!url->starts_with(kPngDataUrlPrefix))
        return action(false, "Expected a PNG data URL");
    auto bytes = decode_base64_strict(std::string_view(*url).substr(kPngDataUrlPrefix.size()), kMaxShareBytes);
    // A base64 problem is passed on as the image's error, so the check below covers both decoding
    // steps.
    auto image = bytes ? decode_png(*bytes) : std::unexpected(bytes.error());
    if (!image)
        return action(false, image.error() == DecodeProblem::TooLarge ? "Image too large" : "Image decode failed");
    if (auto copied = context.copy_image(*image); !copied) {
        share_log()->error("Share image could not be copied [{}]", ov::Code::Cmd03);
        return action(false, copied.error());
    }
    return action(true);
}

// Creates the file and writes all of `bytes`, removing it again on failure. The caller decides
// through `create_flags` what happens to an existing file: `O_EXCL` refuses it. `mode` is still
// reduced by the process's umask.
std::expected<void, std::error_code> write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes,
                                                    int create_flags, mode_t mode)
{
    ov::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | create_flags, mode));
    if (!fd)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    for (std::size_t done = 0; done < bytes.size();) {
        // A write may take only part: if 4 of 10 bytes went out, the next round starts at offset 4
        // with 6 left. An interrupted call wrote nothing and is repeated.
        const auto n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved before `unlink`, which may overwrite `errno`.
            const std::error_code failure(errno, std::generic_category());
            // A half-written image or bundle is of no use to anyone.
            ::unlink(path.c_str());
            return std::unexpected(failure);
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on closing, so the result counts. `release`
    // gives up ownership first, so that the descriptor is not closed a second time.
    if (::close(fd.release()) != 0) {
        const std::error_code failure(errno, std::generic_category());
        ::unlink(path.c_str());
        return std::unexpected(failure);
    }
    return {};
}

void register_commands(command_table::CommandTable& table, const ShareContext& context)
{
    table.add_blocking_each(context, {
                                         {"share_save_file", share_save_file},
                                         {"share_copy_image", share_copy_image},
                                     });
}

} // namespace ov::app::commands
