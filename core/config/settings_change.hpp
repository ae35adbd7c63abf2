#pragma once
// What the settings manager publishes to the parts of the application that
// follow the settings: the user's settings as they are now, and which of the
// followers' topics changes have asked for so far.

#include "core/async/watch.hpp"
#include "core/config/user_config.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace ov::core {

// What a follower acts on. A change announces the topics it concerns: a value
// that changed, or a command that applies a setting again although it stayed
// (choosing the launch-at-login state the entry already has writes it again).
enum class SettingsTopic : std::uint8_t {
    Menu,          // what the tray menu shows: languages, tone, microphone
    Hotkeys,       // the five hotkey settings
    Colours,       // the indicator's waveform colours
    Appearance,    // the window theme
    LaunchAtLogin, // the launch-at-login entry
    Upload,        // the synchronised settings, for the web service
};
inline constexpr std::size_t kSettingsTopicCount = 6;

// The settings after the latest kept change, and how often each topic was
// announced so far. A follower remembers the count it last acted on: the
// announcements it missed while it acted count as one, and it acts on the
// settings as they are then. What must see every single change (an event to
// a page, deleting the saved recordings) is no topic.
struct SettingsChange {
    std::shared_ptr<const UserConfig> user;
    std::array<std::uint64_t, kSettingsTopicCount> announced{};

    std::uint64_t count(SettingsTopic topic) const { return announced[static_cast<std::size_t>(topic)]; }
};

using SettingsWatch = async::Watch<SettingsChange>;

} // namespace ov::core
