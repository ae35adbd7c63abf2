#include "platform/layout/desktop_settings.hpp"

#include "core/fs/bounded_read.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "platform/dbus/session_bus.hpp"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include <filesystem>

namespace ov::platform::layout {
namespace {

std::size_t skip_blanks(std::string_view text, std::size_t at)
{
    while (at < text.size()) {
        std::size_t next = at;
        if (!ov::text::is_unicode_whitespace(ov::text::next_char(text, next)))
            break;
        at = next;
    }
    return at;
}

// A letter, digit or "_" ends just before `at`: the key is part of a longer word.
bool word_before(std::string_view text, std::size_t at)
{
    if (at == 0)
        return false;
    std::size_t end = at;
    const auto c = static_cast<UChar32>(ov::text::previous_char(text, end));
    const auto type = u_charType(c);
    return c == U'_' || u_isUAlphabetic(c) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
           type == U_OTHER_NUMBER;
}

// The raw contents of the string that begins with the quote at `at`.
std::optional<std::string_view> quoted_at(std::string_view text, std::size_t at)
{
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return text.substr(at + 1, i - at - 1);
    }
    return std::nullopt;
}

std::string decode_json_string(std::string_view raw)
{
    try {
        const auto decoded = nlohmann::json::parse("\"" + std::string(raw) + "\"");
        if (decoded.is_string())
            return decoded.get<std::string>();
    } catch (const nlohmann::json::exception&) {
    }
    return std::string(raw);
}

std::optional<std::string> home(const ov::env::EnvLookup& env)
{
    return ov::env::non_empty(env, "HOME");
}

bool equals_ascii_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::optional<std::uint32_t> kde_active_layout()
{
    const auto bus = ov::platform::dbus::get_session_bus();
    if (!bus)
        return std::nullopt;
    auto reply = ov::platform::dbus::call_session_bus(bus.get(), "org.kde.keyboard", "/Layouts",
                                                      "org.kde.KeyboardLayouts", "getLayout", nullptr, nullptr);
    if (!reply || !g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(u)")))
        return std::nullopt;
    guint32 index = 0;
    g_variant_get(reply->get(), "(u)", &index);
    return index;
}

} // namespace

std::optional<std::string> read_cosmic_config_value(std::string_view text, std::string_view key, bool in_some)
{
    for (std::size_t found = text.find(key); found != std::string_view::npos; found = text.find(key, found + 1)) {
        if (word_before(text, found))
            continue;
        std::size_t at = skip_blanks(text, found + key.size());
        if (at >= text.size() || text[at] != ':')
            continue;
        at = skip_blanks(text, at + 1);
        if (in_some) {
            if (!text.substr(at).starts_with("Some("))
                continue;
            at += 5;
        }
        if (at >= text.size() || text[at] != '"')
            return std::nullopt;
        const auto raw = quoted_at(text, at);
        if (!raw)
            return std::nullopt;
        return clean_layout_value(decode_json_string(*raw));
    }
    return std::nullopt;
}

std::optional<KeyboardLayout> parse_cosmic_layout(std::string_view text)
{
    auto layout = read_cosmic_config_value(text, "layout", false);
    if (!layout)
        return std::nullopt;
    return KeyboardLayout{.rules = read_cosmic_config_value(text, "rules", false),
                          .model = read_cosmic_config_value(text, "model", false),
                          .layout = std::move(*layout),
                          .variant = read_cosmic_config_value(text, "variant", false),
                          .options = read_cosmic_config_value(text, "options", true),
                          .active_index = 0,
                          .active_known = true};
}

std::optional<KeyboardLayout> read_cosmic_layout(const ov::env::EnvLookup& env)
{
    const auto folder = home(env);
    if (!folder)
        return std::nullopt;
    const auto text =
        ov::core::read_utf8_file(std::filesystem::path(*folder) / kCosmicXkbConfig, kMaxKeyboardSettingsBytes);
    return text ? parse_cosmic_layout(*text) : std::nullopt;
}

std::optional<KeyboardLayout> parse_kde_layout(std::string_view text,
                                               const std::function<std::optional<std::uint32_t>()>& active_index)
{
    std::optional<std::string> layouts, variants, model, options;
    bool in_layout = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() + 1 : end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::string trimmed = ov::text::trim_unicode_space(line);
        line = trimmed;
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            in_layout = equals_ascii_nocase(ov::text::trim_unicode_space(line.substr(1, line.size() - 2)), "Layout");
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || !in_layout)
            continue;
        const std::string key = ov::text::trim_unicode_space(line.substr(0, equals));
        auto value = clean_layout_value(line.substr(equals + 1));
        if (key == "LayoutList")
            layouts = std::move(value);
        else if (key == "VariantList")
            variants = std::move(value);
        else if (key == "Model")
            model = std::move(value);
        else if (key == "Options")
            options = std::move(value);
    }
    if (!layouts)
        return std::nullopt;
    KeyboardLayout layout{
        .model = std::move(model), .layout = *layouts, .variant = std::move(variants), .options = std::move(options)};
    const std::size_t count = split_layout_list(*layouts).size();
    if (count >= 2) {
        if (const auto index = active_index(); index && *index < count) {
            layout.active_index = *index;
            layout.active_known = true;
        }
    }
    return layout;
}

std::optional<KeyboardLayout> read_kde_layout(DesktopKind kind, const ov::env::EnvLookup& env)
{
    const auto folder = home(env);
    if (!folder)
        return std::nullopt;
    const auto text =
        ov::core::read_utf8_file(std::filesystem::path(*folder) / kKdeKeyboardFile, kMaxKeyboardSettingsBytes);
    if (!text)
        return std::nullopt;
    return parse_kde_layout(*text, [kind]() -> std::optional<std::uint32_t> {
        if (kind != DesktopKind::Kde)
            return std::nullopt;
        return kde_active_layout();
    });
}

} // namespace ov::platform::layout
