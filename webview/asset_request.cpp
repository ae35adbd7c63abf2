#include "webview/asset_request.hpp"

#include "core/base/owned.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace ov::webview {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string percent_decode(std::string_view path)
{
    const std::string text(path);
    Owned<GBytes, g_bytes_unref> bytes(g_uri_unescape_bytes(text.c_str(), -1, nullptr, nullptr));
    if (!bytes)   // a stray "%" that starts no escape: keep the text as it came
        return text;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    Owned<char, g_free> valid(g_utf8_make_valid(data ? data : "", static_cast<gssize>(size)));
    return valid.get();
}

struct Signature {
    std::string_view magic;
    std::size_t offset;
    std::string_view type;
};

// Leading bytes that name a type whatever the file is called.
constexpr std::array kSignatures{
    Signature{"\x89PNG\r\n\x1a\n", 0, "image/png"},
    Signature{"\xff\xd8\xff", 0, "image/jpeg"},
    Signature{"GIF8", 0, "image/gif"},
    Signature{"WEBP", 8, "image/webp"},
    Signature{"\x1a\x45\xdf\xa3", 0, "video/webm"},
    Signature{"ftyp", 4, "video/mp4"},
    Signature{"wOF2", 0, "application/font-woff"},
    Signature{"wOFF", 0, "application/font-woff"},
};

struct Extension {
    std::string_view suffix;
    std::string_view type;
};

constexpr std::array kExtensions{
    Extension{".html", "text/html"},       Extension{".js", "text/javascript"},
    Extension{".mjs", "text/javascript"},  Extension{".css", "text/css"},
    Extension{".svg", "image/svg+xml"},    Extension{".txt", "text/plain"},
    Extension{".json", "application/json"}, Extension{".png", "image/png"},
    Extension{".jpg", "image/jpeg"},       Extension{".jpeg", "image/jpeg"},
    Extension{".webp", "image/webp"},      Extension{".webm", "video/webm"},
    Extension{".mp4", "video/mp4"},        Extension{".woff2", "application/font-woff"},
    Extension{".woff", "application/font-woff"},
};

std::string random_nonce()
{
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, 0) != sizeof value)
        value = g_random_int() | (std::uint64_t{g_random_int()} << 32);
    return std::to_string(value);
}

// Replaces each placeholder by a fresh number and collects the nonce sources.
void replace_placeholders(std::string& text, std::string_view placeholder, std::vector<std::string>& sources)
{
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
        const auto nonce = random_nonce();
        text.replace(at, placeholder.size(), nonce);
        sources.push_back(fmt::format("'nonce-{}'", nonce));
        at += nonce.size();
    }
}

std::string trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

const std::string* AssetAnswer::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (g_ascii_strcasecmp(key.c_str(), std::string(name).c_str()) == 0)
            return &value;
    return nullptr;
}

std::string asset_path_of(std::string_view address)
{
    address = address.substr(0, address.find_first_of("?#"));
    std::string_view path;
    const std::string origin = fmt::format("{}://{}", kAssetScheme, kAssetHost);
    if (address.starts_with(origin))
        path = address.substr(origin.size());
    if (path.ends_with('/'))
        path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    if (decoded.empty())
        return "index.html";
    if (decoded.front() == '/')
        decoded.erase(0, 1);
    return decoded;
}

std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> bytes)
{
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (const auto& signature : kSignatures)
        if (head.size() >= signature.offset + signature.magic.size() &&
            head.substr(signature.offset, signature.magic.size()) == signature.magic)
            return signature.type;
    for (const auto& extension : kExtensions)
        if (ends_with(path, extension.suffix))
            return extension.type;
    return "text/html";
}

std::string policy_for_document(std::string_view policy, const std::vector<std::string>& script_sources,
                                const std::vector<std::string>& style_sources)
{
    std::vector<std::string> directives;
    for (std::size_t start = 0; start <= policy.size();) {
        auto end = policy.find(';', start);
        if (end == std::string_view::npos)
            end = policy.size();
        if (auto directive = trim(policy.substr(start, end - start)); !directive.empty())
            directives.push_back(std::move(directive));
        start = end + 1;
    }

    const auto add_sources = [&](std::string_view name, const std::vector<std::string>& sources) {
        if (sources.empty())
            return;
        auto found = std::find_if(directives.begin(), directives.end(), [&](const std::string& d) {
            return d == name || d.starts_with(std::string(name) + " ");
        });
        if (found == directives.end()) {
            directives.emplace_back(name);
            found = std::prev(directives.end());
        }
        std::string& directive = *found;
        if ((directive + " ").find(" 'self' ") == std::string::npos)
            directive += " 'self'";
        for (const auto& source : sources)
            directive += " " + source;
    };
    add_sources("script-src", script_sources);
    add_sources("style-src", style_sources);

    std::string out;
    for (const auto& directive : directives) {
        if (!out.empty())
            out += "; ";
        out += directive;
    }
    return out;
}

AssetAnswer resolve_asset_request(std::string_view address, std::string_view page_origin,
                                  const AssetProvider& assets, const std::optional<std::string>& policy)
{
    const std::string path = asset_path_of(address);

    std::string found_path;
    std::optional<Bytes> bytes;
    for (const auto& candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                  std::string("/index.html")}) {
        if ((bytes = assets.get(candidate))) {
            found_path = candidate;
            break;
        }
    }

    AssetAnswer answer;
    answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
    if (!bytes) {
        answer.status = 500;
        answer.content_type = "text/plain";
        const auto text = "asset not found: " + path;
        answer.body.assign(text.begin(), text.end());
        answer.headers.emplace_back("Content-Type", answer.content_type);
        return answer;
    }

    answer.content_type = content_type_for(found_path, *bytes);
    answer.headers.emplace_back("Content-Type", answer.content_type);
    if (found_path.ends_with(".html") && policy) {
        Owned<char, g_free> text(g_utf8_make_valid(reinterpret_cast<const char*>(bytes->data()),
                                                   static_cast<gssize>(bytes->size())));
        std::string document = text.get();
        std::vector<std::string> script_sources;
        std::vector<std::string> style_sources;
        replace_placeholders(document, kScriptNoncePlaceholder, script_sources);
        replace_placeholders(document, kStyleNoncePlaceholder, style_sources);
        for (auto& hash : assets.document_hashes(found_path))
            script_sources.push_back(std::move(hash));
        answer.headers.emplace_back("Content-Security-Policy",
                                    policy_for_document(*policy, script_sources, style_sources));
        bytes->assign(document.begin(), document.end());
    }
    answer.body = std::move(*bytes);
    return answer;
}

} // namespace ov::webview
