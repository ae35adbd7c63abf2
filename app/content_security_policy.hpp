#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::app {

// The policy of every page of both windows: a fixed text whose connect-src lists
// 'self', the origins of the command channel and the web service's origin.
std::string content_security_policy(std::span<const std::string> command_channel_origins,
                                    std::string_view web_service_base);

// "scheme://host[:port]" of a URL, the port only when it is not the scheme's default;
// nullopt when the text is no URL.
std::optional<std::string> url_origin(std::string_view url);

} // namespace orvane::app
