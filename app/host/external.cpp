#include "app/host/external.hpp"
#include "core/base/error.hpp"

#include "core/base/owned.hpp"
#include "core/async/workers.hpp"
#include "core/recording/hooks.hpp"
#include "core/log/log.hpp"
#include "core/text/utf8.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"

#include <fmt/format.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

namespace ov::app::host {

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

std::expected<std::string, std::string> percent_decoded(std::string_view piece)
{
    // curl reads a length of 0 as "up to the terminating NUL", which is the rest of the link here.
    if (piece.empty())
        return std::string();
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

// One comma-separated list of addresses: each must be the support address once
// decoded, trimmed and lower-cased; empty ones are skipped. Answers whether any was named.
std::expected<bool, std::string> only_support_recipients(std::string_view list)
{
    bool any = false;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        auto piece = percent_decoded(list.substr(start, comma - start));
        if (!piece)
            return std::unexpected(piece.error());
        const std::string recipient = ov::text::unicode_lower(ov::text::trim_js(*piece));
        if (!recipient.empty()) {
            if (recipient != kSupportAddress)
                return refused("Email recipient not allowed");
            any = true;
        }
        start = comma + 1;
    }
    return any;
}

// The address part names the recipients; of the headers after "?", the ones that
// add recipients (to, cc, bcc) may name the support address only, and besides
// them only a subject and a body pass: some mail clients act on others, such
// as "attach", which would send one of the user's files along.
std::expected<void, std::string> check_mail_recipients(std::string_view url)
{
    std::string_view rest = url.substr(url.find(':') + 1);
    rest = rest.substr(0, rest.find('#'));
    const std::size_t question = rest.find('?');
    auto named = only_support_recipients(rest.substr(0, question));
    if (!named)
        return std::unexpected(named.error());
    if (!*named)
        return refused("Missing email recipient");
    if (question == std::string_view::npos)
        return {};
    std::string_view headers = rest.substr(question + 1);
    while (!headers.empty()) {
        const std::size_t amp = headers.find('&');
        const std::string_view header = headers.substr(0, amp);
        headers = amp == std::string_view::npos ? std::string_view{} : headers.substr(amp + 1);
        const std::size_t equals = header.find('=');
        auto name = percent_decoded(header.substr(0, equals));
        if (!name)
            return std::unexpected(name.error());
        std::ranges::transform(*name, name->begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (header.empty() || *name == "subject" || *name == "body")
            continue;
        if (*name != "to" && *name != "cc" && *name != "bcc")
            return refused("Email header not allowed");
        const std::string_view value = equals == std::string_view::npos ? std::string_view{} : header.substr(equals + 1);
        if (auto listed = only_support_recipients(value); !listed)
            return std::unexpected(listed.error());
    }
    return {};
}

bool is_control_or_space(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
}

// Forms that readers of URLs disagree on: a browser turns "\" into "/" and
// decodes "%" in a host, and a user-info part hides the host behind an "@".
// `text` is the link as given, only trimmed at both ends.
bool ambiguous_https_link(std::string_view text)
{
    if (text.find('\\') != std::string_view::npos)
        return true;
    std::string_view rest = text.substr(text.find(':') + 1);
    if (!rest.starts_with("//"))
        return true;
    rest.remove_prefix(2);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    return std::ranges::any_of(authority, [](char c) { return c == '@' || c == '%' || is_control_or_space(c); });
}

bool has_part(CURLU* url, CURLUPart part)
{
    char* raw = nullptr;
    const bool found = curl_url_get(url, part, &raw, 0) == CURLUE_OK;
    CurlText owned(raw);
    return found;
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

std::expected<std::string, std::string> check_external_url(std::string_view url)
{
    // Control characters and spaces around the link are dropped, as a browser drops them.
    std::string_view given = url;
    while (!given.empty() && is_control_or_space(given.back()))
        given.remove_suffix(1);
    while (!given.empty() && is_control_or_space(given.front()))
        given.remove_prefix(1);
    // Tabs and line breaks inside it are ignored as well.
    std::string text;
    for (char c : given)
        if (c != '\t' && c != '\n' && c != '\r')
            text += c;

    const std::size_t colon = text.find(':');
    const auto scheme_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; };
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])) ||
        !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), scheme_char))
        return refused("Invalid URL");
    std::string scheme = text.substr(0, colon);
    std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme == "mailto") {
        if (auto checked = check_mail_recipients(text); !checked)
            return std::unexpected(checked.error());
        return text;
    }
    if (scheme != "https")
        return refused("Only HTTPS URLs are allowed");

    // One parse decides, and its own rendering is what the launcher gets.
    if (ambiguous_https_link(given) || text.find('\0') != std::string::npos)
        return refused("Invalid URL");
    Url parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK ||
        has_part(parsed.get(), CURLUPART_USER) || has_part(parsed.get(), CURLUPART_PASSWORD) ||
        has_part(parsed.get(), CURLUPART_OPTIONS))
        return refused("Invalid URL");
    char* raw_host = nullptr;
    std::string host;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw_host, 0) == CURLUE_OK)
        host = ov::text::unicode_lower(CurlText(raw_host).get());
    if (!host_allowed(host))
        return refused("Domain not allowed");
    char* raw_text = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_URL, &raw_text, 0) != CURLUE_OK)
        return refused("Invalid URL");
    return std::string(CurlText(raw_text).get());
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

std::expected<void, std::string> open_external(std::string_view url)
{
    // The launcher and the browser it starts must not load our bundle's libraries.
    std::vector<std::string> child_env = ov::core::recording::clean_child_env();
    std::vector<char*> envp;
    for (auto& entry : child_env)
        envp.push_back(entry.data());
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

void open_link_if_allowed(std::string_view url)
{
    static const auto log = ov::log::get("orvane_lib::external");
    const auto allowed = check_external_url(url);
    if (!allowed) {
        log->warn("Blocked a link to a site that is not allowed [{}]", ov::Code::Cmd05);
        return;
    }
    if (!open_external(*allowed))
        log->warn("Could not open a link in the browser [{}]", ov::Code::Cmd06);
}

} // namespace ov::app::host
