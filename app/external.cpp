#include "app/external.hpp"

#include "core/base/owned.hpp"
#include "core/async/workers.hpp"
#include "core/log/log.hpp"
#include "core/text/utf8.hpp"

#include <fmt/format.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace orvane::app {

namespace {

constexpr std::array<std::string_view, 9> kAllowedHosts = {
    "orvane.com", "www.orvane.com", "discord.gg", "discord.com", "youtube.com",
    "youtu.be",   "x.com",          "twitter.com", "linkedin.com",
};
constexpr std::string_view kSupportAddress = "support@orvane.com";
// How often a launched opener is checked for having ended; also the most it delays the exit.
constexpr auto kReapPoll = std::chrono::milliseconds(100);

using Url = ov::Owned<CURLU, curl_url_cleanup>;
using CurlText = ov::Owned<char, curl_free>;

std::unexpected<std::string> refused(const char* reason)
{
    return std::unexpected(std::string(reason));
}

std::string lower_case(std::string_view text)
{
    std::string out;
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// What JavaScript's trim() removes (U+0085 is not among them).
bool is_trimmed(UChar32 c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string trim_like_javascript(std::string_view text)
{
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    int32_t begin = 0, end = unicode.length();
    while (begin < end && is_trimmed(unicode.char32At(begin)))
        begin = unicode.moveIndex32(begin, 1);
    while (end > begin && is_trimmed(unicode.char32At(unicode.moveIndex32(end, -1))))
        end = unicode.moveIndex32(end, -1);
    std::string out;
    unicode.tempSubStringBetween(begin, end).toUTF8String(out);
    return out;
}

std::expected<std::string, std::string> percent_decoded(std::string_view piece)
{
    int length = 0;
    ov::Owned<char, curl_free> decoded(
        curl_easy_unescape(nullptr, piece.data(), static_cast<int>(piece.size()), &length));
    if (!decoded)
        return refused("Invalid URL");
    std::string bytes(decoded.get(), static_cast<std::size_t>(length));
    if (!ov::text::is_valid_utf8(bytes) || bytes.find('\0') != std::string::npos)
        return refused("Invalid URL");
    return bytes;
}

std::expected<void, std::string> check_mail_recipients(std::string_view url)
{
    std::string_view address = url.substr(url.find(':') + 1);
    address = address.substr(0, address.find_first_of("?#"));
    bool any = false;
    std::size_t start = 0;
    while (start <= address.size()) {
        const std::size_t comma = std::min(address.find(',', start), address.size());
        auto piece = percent_decoded(address.substr(start, comma - start));
        if (!piece)
            return std::unexpected(piece.error());
        const std::string recipient = lower_case(trim_like_javascript(*piece));
        if (!recipient.empty()) {
            if (recipient != kSupportAddress)
                return refused("Email recipient not allowed");
            any = true;
        }
        start = comma + 1;
    }
    if (!any)
        return refused("Missing email recipient");
    return {};
}

bool host_allowed(const std::string& host)
{
    return std::ranges::any_of(kAllowedHosts, [&](std::string_view entry) {
        return host == entry ||
               (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.');
    });
}

} // namespace

std::span<const std::string_view> link_host_allow_list()
{
    return kAllowedHosts;
}

std::string_view support_address()
{
    return kSupportAddress;
}

std::expected<void, std::string> check_external_url(std::string_view url)
{
    // As a browser reads it: control characters and spaces around it dropped,
    // tabs and line breaks inside it ignored, then a scheme before the first ":".
    std::string text;
    for (char c : url)
        if (c != '\t' && c != '\n' && c != '\r')
            text += c;
    const auto outer = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && outer(text.back()))
        text.pop_back();
    text.erase(0, std::ranges::find_if_not(text, outer) - text.begin());

    const std::size_t colon = text.find(':');
    const auto scheme_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; };
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])) ||
        !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), scheme_char))
        return refused("Invalid URL");
    std::string scheme = text.substr(0, colon);
    std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme == "mailto")
        return check_mail_recipients(text);

    Url parsed(curl_url());
    if (!parsed || text.find('\0') != std::string::npos ||
        curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return scheme == "https" ? refused("Invalid URL") : refused("Only HTTPS URLs are allowed");
    if (scheme != "https")
        return refused("Only HTTPS URLs are allowed");
    char* raw_host = nullptr;
    std::string host;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw_host, 0) == CURLUE_OK)
        host = lower_case(CurlText(raw_host).get());
    if (!host_allowed(host))
        return refused("Domain not allowed");
    return {};
}

std::vector<LauncherCommand> launcher_commands(std::string_view url)
{
    // A URL that starts with "-" must not read as an option.
    const std::string argument = url.starts_with('-') ? "./" + std::string(url) : std::string(url);
    return {
        {"xdg-open", argument},
        {"gio", "open", argument},
        {"gnome-open", argument},
        {"kde-open", "--", std::string(url)},
    };
}

std::expected<void, std::string> open_external(std::string_view url, const std::vector<std::string>& child_env)
{
    std::vector<char*> envp;
    for (const auto& entry : child_env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    std::string last_error = "no launcher";
    for (const auto& command : launcher_commands(url)) {
        std::vector<char*> argv;
        for (const auto& part : command)
            argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        pid_t child = -1;
        const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            last_error = fmt::format("{}: {}", command.front(), std::strerror(failed));
            continue;
        }
        // The launcher's own outcome is not ours to judge; it is only reaped.
        ov::core::async::process_workers().start("ov-reap-launcher", [child](std::stop_token stop) {
            int status = 0;
            while (!stop.stop_requested()) {
                const pid_t done = ::waitpid(child, &status, WNOHANG);
                if (done == child || (done < 0 && errno != EINTR))
                    return;
                std::this_thread::sleep_for(kReapPoll);
            }
        });
        return {};
    }
    return std::unexpected(last_error);
}

void open_link_if_allowed(std::string_view url, const std::vector<std::string>& child_env)
{
    static const auto log = ov::log::get("orvane_lib::external");
    if (!check_external_url(url)) {
        log->warn("Blocked a link to a site that is not allowed [E-CMD-05]");
        return;
    }
    if (!open_external(url, child_env))
        log->warn("Could not open a link in the browser [E-CMD-06]");
}

std::vector<std::string> current_environment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

} // namespace orvane::app
