#include "webview/content_policy.hpp"

#include "core/base/owned.hpp"

#include <fmt/format.h>
#include <glib.h>

namespace ov::webview {

namespace {

constexpr std::string_view kFixedPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; img-src 'self' data:; "
    "media-src 'self' blob:; frame-src 'self'; font-src 'self' data:; object-src 'none'; "
    "base-uri 'self'; form-action 'self'; connect-src ";

int default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    return -1;
}

} // namespace

std::string url_origin(std::string_view address)
{
    const std::string text(address);
    Owned<GUri, g_uri_unref> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get()))
        return {};
    Owned<char, g_free> scheme(g_ascii_strdown(g_uri_get_scheme(uri.get()), -1));
    Owned<char, g_free> host(g_ascii_strdown(g_uri_get_host(uri.get()), -1));
    const bool ipv6 = std::string_view(host.get()).find(':') != std::string_view::npos;
    std::string origin = ipv6 ? fmt::format("{}://[{}]", scheme.get(), host.get())
                              : fmt::format("{}://{}", scheme.get(), host.get());
    const int port = g_uri_get_port(uri.get());
    if (port > 0 && port != default_port(scheme.get()))
        origin += fmt::format(":{}", port);
    return origin;
}

std::string compose_content_policy(std::string_view web_service_base)
{
    std::string sources = "'self'";
    if (const auto origin = url_origin(web_service_base); !origin.empty())
        sources += " " + origin;
    return std::string(kFixedPolicy) + sources;
}

} // namespace ov::webview
