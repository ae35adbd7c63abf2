/*
 * Turns the input-source keys of a GSettings schema into one KeyboardLayout in two steps.
 * read_input_source_values copies the keys into a plain InputSourceValues, checking key and type
 * before each read; input_sources_layout then works on those values alone, without GSettings.
 * Sources whose type is not "xkb" are dropped in the second step, so a position in the result can
 * differ from the position in "sources".
 */
#include "platform/layout/input_sources.hpp"

#include "core/base/owned.hpp"
#include "core/text/trim.hpp"
#include "platform/system/gsettings_schema.hpp"

#include <unordered_map>

namespace ov::platform::layout {
namespace {

using Variant = Owned<GVariant, g_variant_unref>;

// The key's value, only when the settings' schema has the key.
Variant read_gsettings_key(GSettings* settings, const char* key)
{
    GSettingsSchema* raw = nullptr;
    g_object_get(settings, "settings-schema", &raw, nullptr);
    Owned<GSettingsSchema, g_settings_schema_unref> schema(raw);
    // g_settings_get_value aborts the process for a key the schema lacks, so the schema is asked
    // first.
    if (!schema || !g_settings_schema_has_key(schema.get(), key))
        return nullptr;
    return Variant(g_settings_get_value(settings, key));
}

std::optional<std::vector<InputSource>> source_list(GVariant* value)
{
    if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE("a(ss)")))
        return std::nullopt;
    std::vector<InputSource> sources;
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const gchar* type = nullptr;
    const gchar* id = nullptr;
    // "&s" lends pointers into `value`, so nothing is freed here and the strings are copied while
    // it lives.
    while (g_variant_iter_next(&iter, "(&s&s)", &type, &id))
        sources.emplace_back(type, id);
    return sources;
}

struct SplitId {
    std::optional<std::string> layout;
    std::optional<std::string> variant;
};

// Splits at the first "+": "de+nodeadkeys" gives "de" and "nodeadkeys", "us" gives no variant, and
// "+x" has no layout, which makes the caller skip it.
SplitId split_xkb_source_id(std::string_view id)
{
    const std::size_t plus = id.find('+');
    if (plus == std::string_view::npos)
        return {clean_layout_value(id), std::nullopt};
    return {clean_layout_value(id.substr(0, plus)), clean_layout_value(id.substr(plus + 1))};
}

} // namespace

std::optional<KeyboardLayout> input_sources_layout(const InputSourceValues& values, bool use_mru)
{
    std::vector<std::string> layouts, variants;
    // Maps an index in `sources` to one in `layouts`. With an ibus source first, then us and de,
    // it holds 1 to 0 and 2 to 1, so a `current` of 2 means active index 1.
    std::unordered_map<std::size_t, std::uint32_t> by_position;
    std::unordered_map<std::string, std::uint32_t> by_id, by_layout;
    for (std::size_t i = 0; i < values.sources.size(); ++i) {
        const auto& [type, id] = values.sources[i];
        if (type != "xkb")
            continue;
        auto split = split_xkb_source_id(id);
        if (!split.layout)
            continue;
        const auto position = static_cast<std::uint32_t>(layouts.size());
        by_position[i] = position;
        by_id[id] = position;
        // For a layout listed with several variants the first position stays; for a repeated full
        // id, the line above keeps the last.
        by_layout.try_emplace(*split.layout, position);
        layouts.push_back(*split.layout);
        variants.push_back(split.variant.value_or(""));
    }
    if (layouts.empty())
        return std::nullopt;

    std::optional<std::uint32_t> active;
    if (use_mru) {
        // The first entry that matches a configured source wins: by its full id, else by its
        // layout alone. "de+neo" with only "us" and "de" configured selects position 1.
        for (const auto& [type, id] : values.mru_sources) {
            if (type != "xkb")
                continue;
            if (const auto known = by_id.find(id); known != by_id.end()) {
                active = known->second;
                break;
            }
            const auto split = split_xkb_source_id(id);
            if (split.layout) {
                if (const auto known = by_layout.find(*split.layout); known != by_layout.end()) {
                    active = known->second;
                    break;
                }
            }
        }
    }
    if (!active) {
        const auto current = by_position.find(values.current);
        // `current` counts all sources; when it is out of range or names a skipped source, the
        // first layout is taken.
        active = values.current < values.sources.size() && current != by_position.end() ? current->second : 0;
    }

    std::vector<std::string> options;
    for (const auto& option : values.xkb_options)
        if (auto trimmed = ov::text::trim_unicode_space(option); !trimmed.empty())
            options.push_back(std::move(trimmed));

    // A single layout without a variant reports none, while several keep blanks so that positions
    // still pair: "us" and "de+nodeadkeys" give ",nodeadkeys".
    return KeyboardLayout{.layout = join_layout_list(layouts),
                          .variant = layouts.size() == 1 ? clean_layout_value(variants.front())
                                                         : std::optional(join_layout_list(variants)),
                          .options = options.empty() ? std::nullopt : std::optional(join_layout_list(options)),
                          .active_index = *active,
                          .active_known = true};
}

std::optional<InputSourceValues> read_input_source_values(GSettings* settings, bool use_mru)
{
    const Variant sources_value = read_gsettings_key(settings, "sources");
    auto sources = source_list(sources_value.get());
    if (!sources)
        return std::nullopt;
    // From here on, a key that is absent or of another type just keeps its default; only "sources"
    // is required.
    InputSourceValues values{.sources = std::move(*sources)};
    if (const Variant current = read_gsettings_key(settings, "current");
        current && g_variant_is_of_type(current.get(), G_VARIANT_TYPE_UINT32))
        values.current = g_variant_get_uint32(current.get());
    if (const Variant options = read_gsettings_key(settings, "xkb-options");
        options && g_variant_is_of_type(options.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize count = 0;
        // Only the array is ours to free; its strings belong to `options`, so they are copied
        // before either goes away.
        const gchar** strings = g_variant_get_strv(options.get(), &count);
        values.xkb_options.assign(strings, strings + count);
        g_free(strings);
    }
    if (use_mru) {
        const Variant mru = read_gsettings_key(settings, "mru-sources");
        values.mru_sources = source_list(mru.get()).value_or(std::vector<InputSource>{});
    }
    return values;
}

std::optional<KeyboardLayout> read_gsettings_input_sources(const char* schema_id, bool use_mru)
{
    const auto settings = ov::platform::system::lookup_gsettings_schema(schema_id, "sources");
    if (!settings)
        return std::nullopt;
    const auto values = read_input_source_values(settings.get(), use_mru);
    return values ? input_sources_layout(*values, use_mru) : std::nullopt;
}

} // namespace ov::platform::layout
