#pragma once

// Semantic versions as release feeds name them: "1.4.0", "1.4.0-beta.2",
// "1.4.0+build.7", with an optional leading "v".

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov::webview::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release{};   // without the "-"; empty for a release
    std::string build{};         // without the "+"

    bool operator==(const Version&) const = default;
    std::string to_string() const;
};

std::optional<Version> parse_version(std::string_view text);

// Precedence by the Semantic Versioning rules (the build part is ignored).
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Precedence first, then the build part as a last tie-break, so that two
// builds of one version still order.
std::strong_ordering compare_with_build(const Version& a, const Version& b);

} // namespace ov::webview::updater
