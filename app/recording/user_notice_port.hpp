#pragma once

// What the user is told of a take outside the indicator: desktop notifications,
// the main page's events, dialogs, the main window and the tray.

#include "webview/dialogs.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ov::app::recording {

class UserNoticePort {
public:
    virtual ~UserNoticePort() = default;

    virtual void notify(const std::string& title, const std::string& body) = 0;
    // An event for the main page, held until the page is ready.
    virtual void emit_main(std::string_view name, nlohmann::ordered_json payload) = 0;
    // The take's latest microphone level for the main page's waveforms; a page that is
    // not ready misses it, since a held level is stale by the time the page could draw it.
    virtual void level_to_main(double level) = 0;
    // Blocking; the answer's button position, none when the dialog could not be shown.
    virtual std::optional<std::size_t> show_dialog(const ov::webview::DialogRequest& request) = 0;
    virtual void show_main_window(std::string_view reason) = 0;
    // The tray's image while a take records; its menu follows.
    virtual void tray_recording(bool recording) = 0;
    // The tray's menu rebuilt, for the kept take it offers.
    virtual void refresh_tray() = 0;
};

// No application around the road: nothing is shown and no dialog is answered.
class NullUserNotice : public UserNoticePort {
public:
    void notify(const std::string& title, const std::string& body) override;
    void emit_main(std::string_view name, nlohmann::ordered_json payload) override;
    void level_to_main(double level) override;
    std::optional<std::size_t> show_dialog(const ov::webview::DialogRequest& request) override;
    void show_main_window(std::string_view reason) override;
    void tray_recording(bool recording) override;
    void refresh_tray() override;
};

} // namespace ov::app::recording
