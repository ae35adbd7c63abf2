#pragma once

// The hotkeys as one subsystem of the application: the hotkey service, built
// and started on a blocking worker at start-up (its first start may wait for
// the desktop) and following the hotkey settings from then on, and what the
// rest of the application asks of it, each of which does nothing until the
// service exists.

#include "app/hotkeys/handler.hpp"
#include "core/async/runtime.hpp"
#include "core/base/error.hpp"
#include "core/config/manager.hpp"
#include "hotkey/service.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <mutex>

namespace ov::app::hotkeys {

// Builds the service over the application's handler; the real one by default.
using ServiceMaker = std::function<std::expected<std::shared_ptr<ov::hotkey::HotkeyService>, ov::Error>(
    std::shared_ptr<ov::hotkey::HotkeyHandler> handler, const ov::hotkey::HotkeySettings& settings)>;

// The service over this desktop's backends: the portal, the X server's key
// grabs or raw keys, whichever the session offers.
std::expected<std::shared_ptr<ov::hotkey::HotkeyService>, ov::Error>
make_desktop_service(std::shared_ptr<ov::hotkey::HotkeyHandler> handler, const ov::hotkey::HotkeySettings& settings);

struct HotkeysParts {
    ov::core::async::Runtime& runtime;
    std::shared_ptr<ov::core::ConfigManager> settings;
    // What the handler reaches of the rest, while `owner` lives.
    HandlerServices services;
    std::weak_ptr<const void> owner;
    ServiceMaker make_service = make_desktop_service;
};

class Hotkeys : public std::enable_shared_from_this<Hotkeys> {
public:
    static std::shared_ptr<Hotkeys> create(HotkeysParts parts);

    // Start-up: builds and starts the service on a blocking worker. A thread
    // the system refuses is logged and reported to the main page, and the
    // program goes on without hotkeys.
    void start();
    // The same on the calling thread, which it may block for a while.
    void start_on_this_thread();

    // The service once the start has built it, else none.
    std::shared_ptr<ov::hotkey::HotkeyService> service() const;

    // Arms or disarms the cancel hotkey for a take.
    void arm_cancel(bool armed);
    // The first run lets the desktop's hotkey prompts appear.
    void allow_deferred_prompts();
    // One press of the toggle hotkey, as a `--toggle` launch gives it; on the blocking pool.
    void press_toggle();

private:
    explicit Hotkeys(HotkeysParts parts);

    HotkeysParts parts_;
    mutable std::mutex mutex_;
    std::shared_ptr<ov::hotkey::HotkeyService> service_;
};

} // namespace ov::app::hotkeys
