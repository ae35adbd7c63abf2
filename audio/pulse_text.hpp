#pragma once

// Texts of server records for diagnostics of takes that stayed silent.

#include <pulse/proplist.h>
#include <pulse/volume.h>

#include <string>
#include <string_view>

namespace ov::audio {

// The name as valid UTF-8, "none" when the record has none.
std::string pulse_name_or_none(const char* name);
// The property's value as valid UTF-8 without trailing NULs; empty when missing.
std::string pulse_property_text(const pa_proplist* properties, const char* key);
// Each channel's volume in whole percent of the normal volume, joined with "/".
std::string pulse_volume_text(const pa_cvolume& volume);

} // namespace ov::audio
