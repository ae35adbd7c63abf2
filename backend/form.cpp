#include "backend/form.hpp"

namespace ov::backend {

std::string form_encode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*'
                          || c == '-' || c == '.' || c == '_';
        if (kept) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

std::string form_encode(const QueryPairs& pairs)
{
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty())
            out += '&';
        out += form_encode(key);
        out += '=';
        out += form_encode(value);
    }
    return out;
}

std::string with_query(std::string url, const QueryPairs& pairs)
{
    if (pairs.empty())
        return url;
    const auto fragment = url.find('#');
    std::string tail = fragment == std::string::npos ? std::string() : url.substr(fragment);
    if (fragment != std::string::npos)
        url.erase(fragment);
    const auto query = url.find('?');
    if (query == std::string::npos)
        url += '?';
    else if (query + 1 != url.size() && !url.ends_with('&'))
        url += '&';
    return url + form_encode(pairs) + tail;
}

} // namespace ov::backend
