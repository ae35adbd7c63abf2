#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace ov::core {

// One language that dictation can be set to.
struct LanguageRow {
    std::string_view code; // "auto" or a lower-case code of two or three letters
    std::string_view name; // English display name
};

inline constexpr std::size_t kLanguageCount = 101;

// The supported languages in their fixed order, "auto" first.
std::span<const LanguageRow> language_table();

// The English name of `code`, matched exactly (no trimming, case matters).
std::optional<std::string_view> language_display_name(std::string_view code);

// True when `code` is one of the table's codes byte for byte; "auto" counts.
bool is_supported_language(std::string_view code);

} // namespace ov::core
