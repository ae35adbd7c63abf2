#pragma once
// The one owner of the user's settings while the application runs.

#include "core/config/settings_change.hpp"
#include "core/config/user_config.hpp"

#include <chrono>
#include <filesystem>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ov::core {

// How a change reaches the settings file.
enum class SaveMode {
    ChangeOnly, // written only when the user record differs afterwards
    Always,     // written whatever changed (sync state, loads, patches)
};

struct ConfigManagerOptions {
    // Off when the settings file could not be read and could not be copied
    // aside: it is then never overwritten.
    bool saves_allowed = true;
    std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
};

// Holds the live settings, the sync state and the keyboard-layout language.
//
// Readers take a copy or one field under a short lock and never wait for the
// disk: each change builds a new snapshot, publishes it under the lock and is
// written outside it. Changes and their writes are serialised by a second
// lock, so writes never overlap and land in the order of the changes, each
// carrying one complete state. Each kept change of the user's settings, and
// each announcement, is then published to the followers in the same order.
class ConfigManager {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using Options = ConfigManagerOptions;

    ConfigManager(std::filesystem::path settings_path, std::string app_version, UserConfig user = {},
                  SyncState sync = {}, Options options = {});

    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    const std::filesystem::path& settings_path() const { return path_; }
    const std::string& app_version() const { return app_version_; }
    bool saves_allowed() const { return options_.saves_allowed; }

    // Copies.
    UserConfig user_config() const;
    SyncState get_sync_state() const;
    Json serialize_settings() const;

    std::string get_language_setting() const;
    std::vector<std::string> get_favorite_languages() const;
    DictionarySettings get_dictionary_settings() const;
    WaveformGradient get_waveform_gradient() const;
    bool get_magic_formatter_silent() const;
    bool get_magic_format_diff_expanded() const;
    bool get_correction_learning_enabled() const;
    bool get_mute_system_audio() const;
    bool get_disable_local_history() const;
    TonePreset get_tone_preset() const;
    HooksSettings get_hooks_config() const;
    std::string get_input_device() const;

    std::optional<std::string> keyboard_language() const;
    void set_keyboard_language(std::optional<std::string> code);

    std::string resolve_effective_language() const;
    bool has_personal_settings() const;

    // "keyboard" or a table code as given, anything else "auto"; false only
    // when the change could not be saved.
    bool set_language(std::string_view language);
    void set_tone_preset(TonePreset preset);
    // The empty text unsets the microphone.
    void set_input_device(std::string_view device);
    // False for a refused identifier or a failed save.
    bool set_app_paste_mode(std::string_view app_id, InsertionMode mode);

    // Stamps `updatedAt` with the current UTC time, saves, gives the stamp.
    std::string utc_timestamp_text();

    // Inserts or replaces one entry read from JSON and marks the dictionary
    // dirty. Gives the entry as stored (its id is the one removal needs), or
    // nothing when the value was refused or the save failed.
    std::optional<DictionaryEntry> upsert_dictionary_entry(const Json& value);

    // Removes the entries with this id and marks the dictionary dirty; false
    // when no entry has this id or the save failed (memory then keeps them).
    bool remove_dictionary_entry(std::string_view id);

    // Remembers the application text was just put into; false for a refused
    // identifier or a failed save.
    bool record_recent_target(std::string_view app_id, std::string_view display_name, std::uint64_t used_ms);

    // After the account was deleted: the settings without the account's data and
    // an empty sync section, written to the file. The reset stands even when the
    // write fails (logged there), since the account it belonged to is gone.
    bool reset_account_settings();

    // Applies `change` to copies of the live records and publishes them.
    // ChangeOnly: true when nothing changed or the write succeeded. Always:
    // the outcome of the write. A failed write takes the change back; while
    // saves are off the change stays in memory and counts as applied (true).
    bool update(const std::function<void(UserConfig&, SyncState&)>& change, SaveMode mode);

    // A receiver of the settings: it wakes after each kept change of the
    // user's settings (not of the sync state alone) and after each
    // announcement. Publishing never waits for a follower.
    SettingsWatch::Receiver subscribe() const { return sender_.subscribe(); }

    // Tells the followers of `topics` to act on the settings as they are now;
    // called after a change was kept (or found nothing to change).
    void announce(std::span<const SettingsTopic> topics);
    void announce(std::initializer_list<SettingsTopic> topics) { announce(std::span(topics.begin(), topics.size())); }

private:
    struct Snapshot {
        UserConfig user;
        SyncState sync;
    };

    std::shared_ptr<const Snapshot> current() const;
    template <class F>
    auto read(F&& f) const;
    bool write(const Snapshot& snapshot) const;

    const std::filesystem::path path_;
    const std::string app_version_;
    const Options options_;

    mutable std::atomic<bool> saves_off_logged_{false};
    mutable std::mutex state_mutex_;
    std::shared_ptr<const Snapshot> live_;         // guarded by state_mutex_
    std::optional<std::string> keyboard_language_; // guarded by state_mutex_

    std::mutex change_mutex_; // held for a whole change and its write and its publishing
    SettingsWatch::Sender sender_;

    void publish(const std::shared_ptr<const Snapshot>& snapshot);
};

} // namespace ov::core
