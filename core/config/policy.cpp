#include "core/config/policy.hpp"

#include "core/config/js_text.hpp"
#include "core/config/settings_enums.hpp"
#include "core/config/settings_reader.hpp"
#include "core/text/trim.hpp"

#include <algorithm>

namespace ov::core {

std::vector<std::string> dedupe_favorite_languages(std::span<const std::string> favourites)
{
    std::vector<std::string> kept;
    for (const auto& code : favourites) {
        if (code != "auto" && std::ranges::find(kept, code) == kept.end())
            kept.push_back(code);
    }
    return kept;
}

std::vector<DictionaryEntry> next_entry_except_id(std::span<const DictionaryEntry> entries, std::string_view id)
{
    std::vector<DictionaryEntry> kept;
    for (const auto& e : entries) {
        if (e.id != id)
            kept.push_back(e);
    }
    return kept;
}

std::optional<InsertionMode> insertion_mode_from_text(std::string_view text) { return parse_enum<InsertionMode>(text); }

std::string effective_language(const UserConfig& config, const std::optional<std::string>& keyboard_language)
{
    const auto& language = config.language;
    if (language == "keyboard" && keyboard_language)
        return *keyboard_language;
    if (language != "keyboard" && language != "auto")
        return language;
    // Only the favourites can still decide; this runs on the dictation road,
    // so count without building the cleaned list.
    const std::string* single = nullptr;
    for (const auto& code : config.favoriteLanguages) {
        if (code == "auto" || (single && *single == code))
            continue;
        if (single)
            return "auto";
        single = &code;
    }
    return single ? *single : std::string("auto");
}

bool has_personal_settings(const UserConfig& c)
{
    const auto& rt = c.realtimeTranscription;
    const auto& paste = c.textInsertion.paste;
    return !c.dictionary.entries.empty() || !c.spelling.empty() || !c.favoriteLanguages.empty() ||
           (c.userName && !ov::text::trim_js(*c.userName).empty()) || (c.typingWpm && c.typingWpm->has_value()) ||
           !c.aiCommandModesEnabled || !c.correctionLearningEnabled || c.disableLocalTranscriptionHistory ||
           c.transcriptionHistoryLimit != 50 || !rt.enabled || !rt.autoFormatterEnabled ||
           rt.magicFormatterSilent.value_or(false) || rt.magicFormatterCustomInstructions.has_value() ||
           rt.magicFormatterEngine != MagicFormatterEngine::Standard || !c.indicator.magicFormatterDiffExpanded ||
           c.textInsertion.tonePreset != TonePreset::Formal || paste.defaultMode != InsertionMode::Default ||
           !paste.modeMap.empty() || c.language != "auto";
}

std::optional<std::vector<RecentTarget>> with_recent_target(std::vector<RecentTarget> targets, std::string_view app_id,
                                                            std::string_view display_name, std::uint64_t used_ms)
{
    auto id = reject_js_unsafe_key(app_id);
    if (!id)
        return std::nullopt;
    const auto name = ov::text::trim_js(display_name);
    std::erase_if(targets, [&](const RecentTarget& t) { return t.id == *id; });
    targets.insert(targets.begin(),
                   RecentTarget{*id, std::string(name.empty() ? "Unknown application" : name), used_ms});
    std::ranges::stable_sort(targets, std::greater<>{}, &RecentTarget::lastUsed);
    if (targets.size() > kRecentTargetLimit)
        targets.resize(kRecentTargetLimit);
    return targets;
}

UpsertOutcome upsert_entry(std::vector<DictionaryEntry> entries, DictionaryEntry entry)
{
    std::size_t changed = entries.size();
    if (auto same_id = std::ranges::find(entries, entry.id, &DictionaryEntry::id); same_id != entries.end()) {
        changed = static_cast<std::size_t>(same_id - entries.begin());
        *same_id = entry;
    } else {
        const auto key = make_entry_match_key(entry);
        auto same_key =
            std::ranges::find_if(entries, [&](const DictionaryEntry& e) { return make_entry_match_key(e) == key; });
        if (same_key != entries.end()) {
            changed = static_cast<std::size_t>(same_key - entries.begin());
            auto id = std::move(same_key->id);
            *same_key = entry;
            same_key->id = std::move(id);
        } else {
            entries.push_back(entry);
        }
    }

    // The entry just written keeps its texts even when an older duplicate comes after it.
    auto deduped = dedupe_dictionary_entries(std::move(entries), changed);
    DictionaryEntry stored = deduped.entries[*deduped.favoured_at];
    return {std::move(deduped.entries), std::move(stored)};
}

} // namespace ov::core
