#pragma once
// Text forms of the settings enumerations, used by the reader and the writer.

#include "core/config/user_config.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace ov::core {

template <class E>
struct EnumTexts;

#define OV_ENUM_TEXTS(E, ...)                                                  \
    template <>                                                                \
    struct EnumTexts<E> {                                                      \
        static constexpr auto values = std::to_array<std::pair<E, std::string_view>>({__VA_ARGS__}); \
    }

OV_ENUM_TEXTS(Appearance, {Appearance::Light, "light"}, {Appearance::Dark, "dark"}, {Appearance::System, "system"});
OV_ENUM_TEXTS(ReleaseChannel, {ReleaseChannel::Beta, "beta"}, {ReleaseChannel::Stable, "stable"});
OV_ENUM_TEXTS(MagicFormatterEngine, {MagicFormatterEngine::Classic, "classic"},
              {MagicFormatterEngine::Standard, "standard"});
OV_ENUM_TEXTS(InsertionMode, {InsertionMode::Default, "default"}, {InsertionMode::Paste, "paste"},
              {InsertionMode::PlainText, "plainText"}, {InsertionMode::Type, "type"});
OV_ENUM_TEXTS(TonePreset, {TonePreset::Formal, "formal"}, {TonePreset::Casual, "casual"},
              {TonePreset::VeryCasual, "veryCasual"});
OV_ENUM_TEXTS(MatchMode, {MatchMode::Word, "word"}, {MatchMode::Smart, "smart"}, {MatchMode::Exact, "exact"});
OV_ENUM_TEXTS(HookTrigger, {HookTrigger::BeforeStart, "beforeStart"}, {HookTrigger::AfterStop, "afterStop"});
OV_ENUM_TEXTS(HookOs, {HookOs::Darwin, "darwin"}, {HookOs::Win32, "win32"}, {HookOs::Linux, "linux"});

#undef OV_ENUM_TEXTS

template <class E>
constexpr std::string_view to_string(E value)
{
    for (const auto& [v, text] : EnumTexts<E>::values) {
        if (v == value)
            return text;
    }
    return {};
}

// The value whose text equals `text` exactly, or nothing.
template <class E>
constexpr std::optional<E> parse_enum(std::string_view text)
{
    for (const auto& [v, t] : EnumTexts<E>::values) {
        if (t == text)
            return v;
    }
    return std::nullopt;
}

} // namespace ov::core
