#pragma once

// The descriptions of XKB layouts and variants ("German", "English (US,
// intl., with dead keys)") back to their names, as Hyprland and sway report
// layouts by description. evdev.xml is read only when it holds at most
// kMaxXkbRulesBytes (Debian's is about 250 KB).

#include "core/env/environment.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace ov::platform::layout {

inline constexpr std::size_t kMaxXkbRulesBytes = std::size_t{16} << 20;

struct LayoutName {
    std::string layout{};
    std::string variant{}; // empty for the layout itself

    bool operator==(const LayoutName&) const = default;
};

class XkbRegistry {
public:
    // Parsed from the text of an evdev.xml; the first entry of a description stays.
    static XkbRegistry parse(std::string_view rules_xml);
    // "rules/evdev.xml" under XKB_CONFIG_ROOT, else under /usr/share/X11/xkb; empty when unreadable.
    static XkbRegistry load(const ov::env::EnvLookup& env);

    std::optional<LayoutName> find(std::string_view description) const;
    bool empty() const { return names_.empty(); }

private:
    std::unordered_map<std::string, LayoutName> names_;
};

// The process's registry, loaded from the process environment on first use
// (concurrent first users wait for that one load) and never reloaded.
const XkbRegistry& ensure_xkb_registry();

// The trimmed text between the first "<tag>" and the first "</tag>" after it.
std::optional<std::string> extract_xml_tag(std::string_view text, std::string_view tag);
std::string decode_xml_entities(std::string_view text);

} // namespace ov::platform::layout
