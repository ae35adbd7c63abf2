/*
 * Makes printable text from fields of PulseAudio records, with fallbacks for absent names and
 * properties.
 */
#include "audio/pulse_text.hpp"

#include "core/text/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace ov::audio {

std::string pulse_name_or_none(const char* name)
{
    return name ? ov::text::to_valid_utf8(name) : std::string("none");
}

std::string pulse_property_text(const pa_proplist* properties, const char* key)
{
    const void* data = nullptr;
    std::size_t size = 0;
    if (!properties || pa_proplist_get(properties, key, &data, &size) < 0)
        return {};
    std::string_view raw(static_cast<const char*>(data), size);
    // A stored string may count its terminator: "mic" with size 4 loses one NUL here.
    while (!raw.empty() && raw.back() == '\0')
        raw.remove_suffix(1);
    return ov::text::to_valid_utf8(raw);
}

std::string pulse_volume_text(const pa_cvolume& volume)
{
    std::string text;
    // The bound keeps the index inside `values` whatever count the record carries.
    const unsigned channels = std::min<unsigned>(volume.channels, PA_CHANNELS_MAX);
    for (unsigned c = 0; c < channels; ++c) {
        if (c > 0)
            text += '/';
        // Widened first, as a large volume times 100 can exceed 32 bits; 32768 of 65536 gives 50%.
        text += fmt::format("{}%", static_cast<std::uint64_t>(volume.values[c]) * 100 / PA_VOLUME_NORM);
    }
    return text;
}

} // namespace ov::audio
