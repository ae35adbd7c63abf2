#include "core/config/manager.hpp"
#include "core/base/error.hpp"

#include "core/config/config_log.hpp"
#include "core/config/js_text.hpp"
#include "core/config/language_table.hpp"
#include "core/config/policy.hpp"
#include "core/config/settings_file.hpp"
#include "core/config/settings_reader.hpp"
#include "core/config/user_config_json.hpp"
#include "core/text/timestamp.hpp"

namespace ov::core {

ConfigManager::ConfigManager(std::filesystem::path settings_path, std::string app_version, UserConfig user,
                             SyncState sync, Options options)
    : path_(std::move(settings_path)),
      app_version_(std::move(app_version)),
      options_(std::move(options)),
      live_(std::make_shared<const Snapshot>(Snapshot{std::move(user), std::move(sync)})),
      sender_(
          SettingsWatch::channel(SettingsChange{.user = std::shared_ptr<const UserConfig>(live_, &live_->user)}).first)
{
}

void ConfigManager::publish(const std::shared_ptr<const Snapshot>& snapshot)
{
    sender_.send_if_modified([&](SettingsChange& change) {
        change.user = std::shared_ptr<const UserConfig>(snapshot, &snapshot->user);
        return true;
    });
}

void ConfigManager::announce(std::span<const SettingsTopic> topics)
{
    std::lock_guard change_lock(change_mutex_);
    const auto now = current();
    sender_.send_if_modified([&](SettingsChange& change) {
        change.user = std::shared_ptr<const UserConfig>(now, &now->user);
        for (const auto topic : topics)
            ++change.announced[static_cast<std::size_t>(topic)];
        return true;
    });
}

std::shared_ptr<const ConfigManager::Snapshot> ConfigManager::current() const
{
    std::lock_guard lock(state_mutex_);
    return live_;
}

template <class F>
auto ConfigManager::read(F&& f) const
{
    std::lock_guard lock(state_mutex_);
    return f(*live_);
}

UserConfig ConfigManager::user_config() const { return current()->user; }
SyncState ConfigManager::get_sync_state() const { return read([](const Snapshot& s) { return s.sync; }); }
Json ConfigManager::serialize_settings() const { return settings_view(current()->user); }

std::string ConfigManager::get_language_setting() const
{
    return read([](const Snapshot& s) { return s.user.language; });
}

std::vector<std::string> ConfigManager::get_favorite_languages() const
{
    return read([](const Snapshot& s) { return s.user.favoriteLanguages; });
}

DictionarySettings ConfigManager::get_dictionary_settings() const { return current()->user.dictionary; }

WaveformGradient ConfigManager::get_waveform_gradient() const
{
    return read([](const Snapshot& s) { return s.user.indicator.waveformGradient; });
}

bool ConfigManager::get_magic_formatter_silent() const
{
    return read([](const Snapshot& s) { return s.user.realtimeTranscription.magicFormatterSilent.value_or(false); });
}

bool ConfigManager::get_magic_format_diff_expanded() const
{
    return read([](const Snapshot& s) { return s.user.indicator.magicFormatterDiffExpanded; });
}

bool ConfigManager::get_correction_learning_enabled() const
{
    return read([](const Snapshot& s) { return s.user.correctionLearningEnabled; });
}

bool ConfigManager::get_mute_system_audio() const
{
    return read([](const Snapshot& s) { return s.user.muteSystemAudioDuringRecording; });
}

bool ConfigManager::get_disable_local_history() const
{
    return read([](const Snapshot& s) { return s.user.disableLocalTranscriptionHistory; });
}

TonePreset ConfigManager::get_tone_preset() const
{
    return read([](const Snapshot& s) { return s.user.textInsertion.tonePreset; });
}

HooksSettings ConfigManager::get_hooks_config() const
{
    return read([](const Snapshot& s) { return s.user.hooks; });
}

std::string ConfigManager::get_input_device() const
{
    return read([](const Snapshot& s) { return s.user.inputDevice.value_or(std::string()); });
}

std::optional<std::string> ConfigManager::keyboard_language() const
{
    std::lock_guard lock(state_mutex_);
    return keyboard_language_;
}

void ConfigManager::set_keyboard_language(std::optional<std::string> code)
{
    std::lock_guard lock(state_mutex_);
    keyboard_language_ = std::move(code);
}

std::string ConfigManager::resolve_effective_language() const
{
    std::lock_guard lock(state_mutex_);
    return effective_language(live_->user, keyboard_language_);
}

bool ConfigManager::has_personal_settings() const
{
    return read([](const Snapshot& s) { return core::has_personal_settings(s.user); });
}

bool ConfigManager::write(const Snapshot& snapshot) const
{
    if (!options_.saves_allowed) {
        // The file is kept as it was found: this run's settings live in memory
        // only and count as applied, so every caller and its side effects agree
        // with what the application now runs on. Said once per run.
        if (!saves_off_logged_.exchange(true))
            manager_log().error("Could not save settings (the settings file could not be read at start and is kept "
                                "as it is) [{}]",
                                ov::Code::Cfg08);
        return true;
    }
    return save_settings_file(path_, snapshot.user, snapshot.sync);
}

bool ConfigManager::update(const std::function<void(UserConfig&, SyncState&)>& change, SaveMode mode)
{
    std::lock_guard change_lock(change_mutex_);
    const auto before = current();
    auto next = std::make_shared<Snapshot>(*before);
    change(next->user, next->sync);
    const bool user_unchanged = next->user == before->user;
    if (mode == SaveMode::ChangeOnly && user_unchanged && next->sync == before->sync)
        return true;
    {
        std::lock_guard lock(state_mutex_);
        live_ = next;
    }
    if (mode == SaveMode::ChangeOnly && user_unchanged)
        return true;
    if (write(*next)) {
        if (!user_unchanged)
            publish(next);
        return true;
    }
    // Memory follows the file: a caller told "not saved" must not find the
    // change in effect, and the next change must compare against what is stored.
    std::lock_guard lock(state_mutex_);
    live_ = before;
    return false;
}

bool ConfigManager::reset_account_settings()
{
    std::lock_guard change_lock(change_mutex_);
    auto next = std::make_shared<const Snapshot>(Snapshot{settings_after_account_deletion(current()->user), SyncState{}});
    {
        std::lock_guard lock(state_mutex_);
        live_ = next;
    }
    const bool saved = write(*next);
    publish(next);
    return saved;
}

bool ConfigManager::set_language(std::string_view language)
{
    const bool keep = language == "keyboard" || is_supported_language(language);
    const std::string value = keep ? std::string(language) : std::string("auto");
    return update([&](UserConfig& user, SyncState&) { user.language = value; }, SaveMode::ChangeOnly);
}

void ConfigManager::set_tone_preset(TonePreset preset)
{
    (void)update([&](UserConfig& user, SyncState&) { user.textInsertion.tonePreset = preset; }, SaveMode::ChangeOnly);
}

void ConfigManager::set_input_device(std::string_view device)
{
    (void)update(
        [&](UserConfig& user, SyncState&) {
            if (device.empty())
                user.inputDevice.reset();
            else
                user.inputDevice = std::string(device);
        },
        SaveMode::ChangeOnly);
}

bool ConfigManager::set_app_paste_mode(std::string_view app_id, InsertionMode mode)
{
    auto key = reject_js_unsafe_key(app_id);
    if (!key)
        return false;
    return update([&](UserConfig& user, SyncState&) { user.textInsertion.paste.modeMap.insert_or_assign(*key, mode); },
                  SaveMode::ChangeOnly);
}

std::string ConfigManager::utc_timestamp_text()
{
    const auto stamp = ov::text::utc_timestamp(options_.clock());
    (void)update([&](UserConfig&, SyncState& sync) { sync.updatedAt = stamp; }, SaveMode::Always);
    return stamp;
}

std::optional<DictionaryEntry> ConfigManager::upsert_dictionary_entry(const Json& value)
{
    auto entry = read_dictionary_entry(value);
    if (!entry)
        return std::nullopt;
    std::optional<DictionaryEntry> stored;
    const bool saved = update(
        [&](UserConfig& user, SyncState& sync) {
            auto outcome = upsert_entry(std::move(user.dictionary.entries), *entry);
            user.dictionary.entries = std::move(outcome.entries);
            stored = std::move(outcome.stored);
            sync.dictionaryDirty = true;
        },
        SaveMode::Always);
    if (!saved)
        return std::nullopt;
    return stored;
}

bool ConfigManager::remove_dictionary_entry(std::string_view id)
{
    bool removed = false;
    const bool saved = update(
        [&](UserConfig& user, SyncState& sync) {
            auto kept = next_entry_except_id(user.dictionary.entries, id);
            if (kept.size() == user.dictionary.entries.size())
                return;   // nothing to remove: nothing to mark or write
            removed = true;
            user.dictionary.entries = std::move(kept);
            sync.dictionaryDirty = true;
        },
        SaveMode::ChangeOnly);
    return removed && saved;
}

bool ConfigManager::record_recent_target(std::string_view app_id, std::string_view display_name,
                                         std::uint64_t used_ms)
{
    bool accepted = true;
    const bool saved = update(
        [&](UserConfig& user, SyncState&) {
            auto& targets = user.textInsertion.paste.recentTargets;
            auto next = with_recent_target(targets, app_id, display_name, used_ms);
            if (next)
                targets = std::move(*next);
            else
                accepted = false;
        },
        SaveMode::ChangeOnly);
    return accepted && saved;
}

} // namespace ov::core
