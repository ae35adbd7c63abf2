#pragma once

// A stand-in of the desktop portal's GlobalShortcuts interface and host
// registry on a private session bus (this machine has no portal): it answers
// CreateSession and BindShortcuts through request objects and Response
// signals, serves the sessions it made, records every call in order, and emits
// Activated and Deactivated as the desktop would.

#include "support/fake_bus_service.hpp"

#include <gio/gio.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ov::hotkey::portal::test {

struct BoundShortcut {
    std::string id;
    std::string description;
    std::optional<std::string> preferred_trigger;
    bool operator==(const BoundShortcut&) const = default;
};

class StubPortal {
public:
    explicit StubPortal(const std::string& address, bool global_shortcuts = true);

    // The next BindShortcuts answers with this response code (1: dismissed, 2: ended otherwise).
    void answer_bind_with(std::uint32_t code);
    // The trigger description the desktop reports for `id`; unset: the preferred trigger, else "F12".
    void trigger_for(const std::string& id, std::string description);

    // "CreateSession <session>", "BindShortcuts <session>", "Close <session>", "Register <app id>".
    std::vector<std::string> calls() const;
    // The keys of the last CreateSession's options, and the last BindShortcuts' shortcuts and parent window.
    std::vector<std::string> create_options() const;
    std::vector<BoundShortcut> bound() const;
    std::string parent_window() const;
    std::string last_session() const;

    // Emits Activated or Deactivated for `shortcut` in `session` from the portal's own connection.
    void emit(const char* signal, const std::string& session, const std::string& shortcut);
    std::string unique_name() const { return service_.unique_name(); }

private:
    std::expected<GVariant*, ov::test::BusError> answer(const ov::test::BusCall& call);
    void respond(const std::string& destination, const std::string& request, std::uint32_t code, GVariant* results);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> create_options_;
    std::vector<BoundShortcut> bound_;
    std::string parent_window_;
    std::string last_session_;
    std::uint32_t bind_code_ = 0;
    std::map<std::string, std::string> triggers_;
    int sessions_ = 0;
    ov::test::FakeBusService service_;
};

} // namespace ov::hotkey::portal::test
