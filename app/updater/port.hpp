#pragma once

// What the update checks need from the application above them: the main
// page's events, the dialogs, whether a take is running and the quit for the
// restart into an installed update. The root's wiring implements it.

#include "webview/dialogs.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace ov::app::updater {

class UpdaterPort {
public:
    virtual ~UpdaterPort() = default;

    // An event for the main page, held while it loads.
    virtual void emit_to_main_page(std::string_view name, nlohmann::ordered_json payload) = 0;
    // Blocking worker: a native dialog, one at a time for the process; gives the chosen button.
    virtual std::size_t show_dialog(const ov::webview::DialogRequest& request) = 0;
    // Recording, starting a recording, or a take still being processed.
    virtual bool dictation_busy() = 0;
    // The application quits and starts again, into the update just installed.
    virtual void quit_for_restart() = 0;
};

} // namespace ov::app::updater
