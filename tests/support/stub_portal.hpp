#pragma once

// A stand-in of the desktop portal's RemoteDesktop and host registry on a
// private bus, answering requests the way the portal protocol prescribes:
// each answer is a Response signal on the caller's Request object, sent to
// the caller after the method's reply. What it answers is scripted.

#include "support/fake_bus_service.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

struct StubPortalScript {
    std::uint32_t create_response = 0;
    std::uint32_t select_response = 0;
    std::uint32_t start_response = 0; // 1: the user declined the dialog
    bool answer_create = true;
    bool answer_start = true;                                          // false: the dialog stays open
    std::optional<std::string> restore_token = std::string("grant-1"); // in Start's results
    std::uint32_t device_types = 1;                                    // AvailableDeviceTypes
    bool global_shortcuts = true;                                      // GlobalShortcuts answers its version
    // What the desktop does with each key notification before it answers the
    // call, as the focused application would see the key (a paste chord's V
    // reads the clipboard there). Runs on the stub's bus thread.
    std::function<void(const std::string& method, std::int32_t key, std::uint32_t state)> on_key{};
};

// One call the stub received.
struct StubPortalCall {
    std::string method{};
    std::string sender{};
    std::string object_path{};
    std::string handle_token{};                   // of CreateSession, SelectDevices and Start
    std::map<std::string, std::string> options{}; // SelectDevices' options, printed
    std::string session{};                        // the session argument
    std::int32_t keycode = 0;                     // NotifyKeyboardKeycode, or NotifyKeyboardKeysym's keysym
    std::uint32_t state = 0;
};

class StubPortal {
public:
    StubPortal(const std::string& bus_address, StubPortalScript script);

    std::vector<StubPortalCall> calls() const;
    std::vector<StubPortalCall> calls_of(const std::string& method) const;
    // Waits (at most `limit`) until a call of `method` has arrived.
    bool wait_for_call(const std::string& method, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // The Request object a call's Response goes to.
    static std::string request_path(const std::string& sender, const std::string& token);
    std::string unique_name() const { return service_->unique_name(); }

private:
    std::expected<GVariant*, BusError> answer(const BusCall& call);
    void respond(const std::string& to, const std::string& path, std::uint32_t code, GVariant* results);

    StubPortalScript script_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<StubPortalCall> calls_;
    std::optional<FakeBusService> service_;
};

} // namespace ov::test
