#pragma once

// Turns a request for the asset scheme into the answer the web view gets:
// the page file, its content type and headers, and the policy on documents.
// Pure: no GTK, no WebKit, so the rules are tested without a display.

#include "webview/asset_table.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::webview {

// The application's own scheme and the origin its pages live under.
inline constexpr std::string_view kAssetScheme = "orvane";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kAssetOrigin = "orvane://localhost";

// Marks a document may carry where a fresh nonce belongs.
inline constexpr std::string_view kScriptNoncePlaceholder = "__OV_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__OV_STYLE_NONCE__";

struct AssetAnswer {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;   // in sending order
    Bytes body;

    const std::string* header(std::string_view name) const;
};

// The path of the table row an address asks for, before the fallbacks:
// query and fragment cut, origin and one trailing "/" removed, percent-decoded,
// "index.html" for the root. No leading "/".
std::string asset_path_of(std::string_view address);

// `page_origin` is the origin of the page that made the request, echoed in
// Access-Control-Allow-Origin; `policy` is the composed content security policy.
AssetAnswer resolve_asset_request(std::string_view address, std::string_view page_origin,
                                  const AssetProvider& assets, const std::optional<std::string>& policy);

// By recognised leading bytes first, then by the path's extension; "text/html" otherwise.
std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> bytes);

// The policy a document is sent with: the nonces that replaced its placeholders
// and its hash sources go into script-src (and style-src), each after 'self'.
std::string policy_for_document(std::string_view policy, const std::vector<std::string>& script_sources,
                                const std::vector<std::string>& style_sources);

} // namespace ov::webview
