#pragma once

// A verified update waiting to be installed, and the flags of the update checks.

#include "webview/updater/updater.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app::updater {

// Why a check runs: "scheduled" (start-up and the periodic loop) or "manual"
// (a change of the release channel); only manual checks report progress.
enum class UpdateTrigger { Scheduled, Manual };
std::string_view to_string(UpdateTrigger trigger);

struct PendingUpdate {
    ov::webview::updater::Update update;
    std::vector<std::uint8_t> bytes;   // verified against the update-signature key
};

// Behind its own lock, held only for short reads and writes.
struct UpdateState {
    std::mutex mutex;
    std::optional<PendingUpdate> pending;
    // Versions offered to the user in this run: a restart offer, or the notice
    // of a version this installation cannot install itself.
    std::set<std::string, std::less<>> offered_versions;
    bool check_running = false;
    bool download_running = false;
    bool failure_dialog_shown = false;   // never cleared: that dialog appears once per run
};

} // namespace ov::app::updater
