#include "platform/layout/xkb_registry.hpp"

#include "core/fs/bounded_read.hpp"
#include "core/text/trim.hpp"

#include <filesystem>
#include <vector>

namespace ov::platform::layout {
namespace {

// The pieces after each occurrence of `separator`; what comes before the first is dropped.
std::vector<std::string_view> pieces_after(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> pieces;
    std::size_t at = text.find(separator);
    while (at != std::string_view::npos) {
        const std::size_t start = at + separator.size();
        at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    }
    return pieces;
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::optional<std::string> extract_xml_tag(std::string_view text, std::string_view tag)
{
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const std::size_t begin = text.find(open);
    if (begin == std::string_view::npos)
        return std::nullopt;
    const std::size_t inner = begin + open.size();
    const std::size_t end = text.find(close, inner);
    if (end == std::string_view::npos)
        return std::nullopt;
    return ov::text::trim_unicode_space(text.substr(inner, end - inner));
}

std::string decode_xml_entities(std::string_view text)
{
    std::string decoded(text);
    replace_all(decoded, "&lt;", "<");
    replace_all(decoded, "&gt;", ">");
    replace_all(decoded, "&quot;", "\"");
    replace_all(decoded, "&apos;", "'");
    replace_all(decoded, "&amp;", "&");
    return decoded;
}

XkbRegistry XkbRegistry::parse(std::string_view rules_xml)
{
    XkbRegistry registry;
    auto add = [&](const std::string& description, LayoutName name) {
        registry.names_.try_emplace(decode_xml_entities(description), std::move(name));
    };
    for (std::string_view block : pieces_after(rules_xml, "<layout>")) {
        block = block.substr(0, block.find("</layout>"));
        const std::size_t split = block.find("<variantList>");
        const std::string_view head = block.substr(0, split);
        const std::string_view tail = split == std::string_view::npos ? std::string_view() : block.substr(split);
        const auto layout = extract_xml_tag(head, "name");
        if (!layout)
            continue;
        if (const auto description = extract_xml_tag(head, "description"))
            add(*description, {*layout, {}});
        for (const std::string_view variant : pieces_after(tail, "<variant>")) {
            const auto name = extract_xml_tag(variant, "name");
            const auto description = extract_xml_tag(variant, "description");
            if (name && description)
                add(*description, {*layout, *name});
        }
    }
    return registry;
}

XkbRegistry XkbRegistry::load(const ov::env::EnvLookup& env)
{
    const std::filesystem::path root = env("XKB_CONFIG_ROOT").value_or("/usr/share/X11/xkb");
    const auto text = ov::core::read_utf8_file(root / "rules" / "evdev.xml", kMaxXkbRulesBytes);
    return text ? parse(*text) : XkbRegistry{};
}

std::optional<LayoutName> XkbRegistry::find(std::string_view description) const
{
    const auto found = names_.find(std::string(description));
    if (found == names_.end())
        return std::nullopt;
    return found->second;
}

const XkbRegistry& ensure_xkb_registry()
{
    static const XkbRegistry registry = XkbRegistry::load(ov::env::process_environment());
    return registry;
}

} // namespace ov::platform::layout
