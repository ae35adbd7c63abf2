#pragma once

// Our release feed, one JSON document per channel:
//   {"version": "1.7.0", "notes": "…", "date": "2026-05-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/Orvane.AppImage",
//                                   "signature": "<base64 of the .minisig file>"}}}

#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace ov::webview::updater {

struct FeedPackage {
    std::string url;
    std::string signature;   // base64 of the minisign signature file
};

struct Feed {
    std::string version;
    std::string notes{};
    std::string date{};
    std::map<std::string, FeedPackage, std::less<>> platforms{};
};

// The feed, or why it cannot be read.
std::expected<Feed, std::string> parse_feed(std::string_view text);

// The platform key of this build: "linux-" and the processor architecture.
std::string_view current_platform();

} // namespace ov::webview::updater
