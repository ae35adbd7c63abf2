#include "webview/updater/feed.hpp"

#include "core/json/bounded_parse.hpp"

#include <nlohmann/json.hpp>

namespace ov::webview::updater {

namespace {

std::string text_member(const nlohmann::json& object, const char* name)
{
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::expected<Feed, std::string> parse_feed(std::string_view text)
{
    const auto parsed = ov::json::parse<nlohmann::json>(text);
    if (!parsed && parsed.error() == ov::json::ParseFailure::TooDeep)
        return std::unexpected(std::string("the release feed is nested too deeply"));
    if (!parsed || !parsed->is_object())
        return std::unexpected(std::string("the release feed is not a JSON object"));
    const auto& document = *parsed;
    Feed feed{.version = text_member(document, "version"),
              .notes = text_member(document, "notes"),
              .date = text_member(document, "date")};
    if (feed.version.empty())
        return std::unexpected(std::string("the release feed names no version"));
    auto platforms = document.find("platforms");
    if (platforms == document.end() || !platforms->is_object())
        return std::unexpected(std::string("the release feed lists no platforms"));
    for (const auto& [name, entry] : platforms->items()) {
        if (!entry.is_object())
            continue;
        FeedPackage package{.url = text_member(entry, "url"), .signature = text_member(entry, "signature")};
        if (!package.url.empty() && !package.signature.empty())
            feed.platforms.emplace(name, std::move(package));
    }
    return feed;
}

std::string_view current_platform()
{
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#else
    return "linux-unknown";
#endif
}

} // namespace ov::webview::updater
