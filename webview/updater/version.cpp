#include "webview/updater/version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <vector>

namespace ov::webview::updater {

namespace {

bool is_digits(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_identifier(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::vector<std::string_view> split_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

std::optional<std::uint64_t> number(std::string_view text)
{
    // A leading zero is not allowed in a numeric part.
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool valid_dotted(std::string_view text, bool numeric_without_leading_zero)
{
    for (auto part : split_dots(text)) {
        if (!valid_identifier(part))
            return false;
        if (numeric_without_leading_zero && is_digits(part) && !number(part))
            return false;
    }
    return true;
}

// Dot-separated identifiers: numbers numerically and below words, words in ASCII order,
// and a longer list above its own prefix.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b)
{
    const auto left = split_dots(a);
    const auto right = split_dots(b);
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        const bool left_number = is_digits(left[i]);
        const bool right_number = is_digits(right[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (left_number && right_number) {
            order = left[i].size() != right[i].size() ? left[i].size() <=> right[i].size() : left[i] <=> right[i];
        } else if (left_number != right_number) {
            order = left_number ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            order = left[i] <=> right[i];
        }
        if (order != 0)
            return order;
    }
    return left.size() <=> right.size();
}

} // namespace

std::string Version::to_string() const
{
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty())
        text += "-" + pre_release;
    if (!build.empty())
        text += "+" + build;
    return text;
}

std::optional<Version> parse_version(std::string_view text)
{
    if (text.starts_with('v'))
        text.remove_prefix(1);
    Version version;
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
        if (!valid_dotted(version.build, false))
            return std::nullopt;
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
        if (!valid_dotted(version.pre_release, true))
            return std::nullopt;
    }
    const auto core = split_dots(text);
    if (core.size() != 3)
        return std::nullopt;
    const auto major = number(core[0]);
    const auto minor = number(core[1]);
    const auto patch = number(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b)
{
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
        return order;
    // A pre-release comes before its release.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() <=> b.pre_release.empty();
    return compare_identifiers(a.pre_release, b.pre_release);
}

std::strong_ordering compare_with_build(const Version& a, const Version& b)
{
    if (auto order = compare_precedence(a, b); order != 0)
        return order;
    if (a.build.empty() || b.build.empty())
        return a.build.empty() == b.build.empty() ? std::strong_ordering::equal
                                                  : (a.build.empty() ? std::strong_ordering::less
                                                                     : std::strong_ordering::greater);
    return compare_identifiers(a.build, b.build);
}

} // namespace ov::webview::updater
