/*
 * Supplies the default settings, the reduced settings kept after an account is deleted, and a JSON
 * comparison that ignores the order of object members, which the extra keys of sections use for
 * equality.
 */
#include "core/config/user_config.hpp"

#include <algorithm>

namespace ov::core {

bool JsonEqual::operator()(const Json& a, const Json& b) const
{
    if (a.is_object() && b.is_object()) {
        // With equal sizes, finding each member of `a` in `b` is enough; no search the other way
        // is needed.
        if (a.size() != b.size())
            return false;
        return std::ranges::all_of(a.items(), [&](const auto& item) {
            const auto it = b.find(item.key());
            return it != b.end() && (*this)(item.value(), *it);
        });
    }
    if (a.is_array() && b.is_array()) {
        // Order does count in arrays, but elements go through this same comparison, so objects
        // nested in them may still differ in member order.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), b.end(), *this);
    }
    return a == b;
}

UserConfig default_user_config() { return UserConfig{}; }

UserConfig settings_after_account_deletion(const UserConfig& current)
{
    // Starting from the defaults means a new field is reset on deletion unless it is copied here.
    UserConfig next = default_user_config();
    next.hotkey = current.hotkey;
    next.secondaryHotkey = current.secondaryHotkey;
    next.toggleRecordingHotkey = current.toggleRecordingHotkey;
    next.cancelTranscriptionHotkey = current.cancelTranscriptionHotkey;
    next.repasteTranscriptionHotkey = current.repasteTranscriptionHotkey;
    next.inputDevice = current.inputDevice;
    next.muteSystemAudioDuringRecording = current.muteSystemAudioDuringRecording;
    next.pauseSensitivity = current.pauseSensitivity;
    next.launchAtStartup = current.launchAtStartup;
    next.appearance = current.appearance;
    next.releaseChannel = current.releaseChannel;
    next.automaticUpdatesEnabled = current.automaticUpdatesEnabled;
    next.saveRecordingsLocally = current.saveRecordingsLocally;
    next.hideLastTranscription = current.hideLastTranscription;
    next.lastSeenReleaseNotesVersion = current.lastSeenReleaseNotesVersion;
    next.userName.reset();
    next.typingWpm.reset();
    next.lastSignInEmail.reset();
    return next;
}

} // namespace ov::core
