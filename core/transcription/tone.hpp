#pragma once

// The tone preset's rewrite of a finished English dictation: contractions,
// a lone final full stop dropped, and for the very casual tone no commas and
// nearly everything in small letters. Any other text passes through as it is.

#include "core/config/user_config.hpp"

#include <string>
#include <string_view>

namespace ov::core::transcription {

// `language` is the take's language setting: "en" always rewrites, "auto"
// rewrites only text that looks English, anything else never does.
// Safe on any thread; the patterns are compiled once per process.
std::string apply_tone(std::string_view text, ov::core::TonePreset preset, std::string_view language);

} // namespace ov::core::transcription
