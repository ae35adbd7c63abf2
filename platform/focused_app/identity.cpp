#include "platform/focused_app/identity.hpp"

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "platform/focused_app/desktop_entries.hpp"

#include <vector>

namespace ov::platform::focused_app {
namespace {

bool blank(std::string_view text)
{
    return ov::text::trim_unicode_space(text).empty();
}

bool is_word_separator(char32_t c)
{
    return c == '-' || c == '.' || c == '_' || ov::text::is_unicode_whitespace(c);
}

} // namespace

EntryLookup process_entry_lookup()
{
    return [](std::string_view key, std::span<const std::string> candidates) {
        return lookup_desktop_entry(key, candidates);
    };
}

std::string_view short_app_id(std::string_view identifier)
{
    const auto dot = identifier.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == identifier.size())
        return identifier;
    return identifier.substr(dot + 1);
}

std::optional<FocusedApp> build_focused_app(const WindowIdentity& identity, const EntryLookup& lookup)
{
    const std::string window_class = ov::text::trim_unicode_space(identity.window_class);
    if (window_class.empty())
        return std::nullopt;
    const std::string_view short_id = short_app_id(window_class);
    FocusedApp app;
    app.app_id = ov::core::desktop::normalize_app_id(short_id).value_or(std::string(kUnknownApplication));
    const std::string candidates[] = {window_class};
    if (auto name = lookup(app.app_id, candidates))
        app.display_name = std::move(*name);
    else if (identity.name)
        app.display_name = *identity.name;
    else
        app.display_name = humanize_app_name(short_id);
    app.class_names = {window_class};
    if (identity.title && !blank(*identity.title))
        app.title = identity.title;
    if (identity.pid_known && identity.pid != 0)
        app.pid = identity.pid;
    return app;
}

std::string humanize_app_name(std::string_view identifier)
{
    const std::string trimmed = ov::text::trim_unicode_space(identifier);
    if (trimmed.empty())
        return "Unknown application";
    const std::string_view text = trimmed;
    std::string out;
    bool in_word = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t c = ov::text::next_char(text, i);
        if (is_word_separator(c)) {
            in_word = false;
            continue;
        }
        if (!in_word) {
            if (!out.empty())
                out.push_back(' ');
            out += ov::text::unicode_upper(text.substr(start, i - start));
            in_word = true;
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

} // namespace ov::platform::focused_app
