#pragma once

#include "dbus_daemon.hpp"
#include "environment.hpp"
#include "keyring.hpp"
#include "pulse_server.hpp"
#include "stand_in_service.hpp"
#include "sway.hpp"
#include "temp_dir.hpp"
#include "xvfb.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

// The pieces of a desktop session a test can ask for. The session bus is
// always there: every other piece and most of the product expect one.
struct RigParts {
    bool display = false;      // Xvfb
    bool system_bus = false;   // a private stand-in for the system bus
    bool audio = false;        // PulseAudio with a speaker and a virtual microphone
    bool keyring = false;      // gnome-keyring with an unlocked login collection
    bool stand_in = false;     // the loopback web service and authentication service
    bool wayland = false;      // headless sway, run unprivileged; with `display` Xvfb stands in for XWayland
    // The accessibility bus, started by at-spi2-core's launcher when first asked
    // for, and GTK's bridge to it left on for the programs of the session.
    bool accessibility = false;

    static RigParts all() { return {true, true, true, true, true}; }
};

// A private desktop session in a temporary folder: its own HOME and XDG
// folders, a session bus, and the parts asked for, each started and waited
// for in order and stopped in reverse order.
class DesktopRig {
public:
    explicit DesktopRig(RigParts parts = {});

    const std::filesystem::path& root() const { return dir_.path(); }
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path config_home() const { return home_ / ".config"; }
    std::filesystem::path data_home() const { return home_ / ".local/share"; }
    const std::filesystem::path& runtime_dir() const { return runtime_; }

    // Everything a program needs to live in this session: the private
    // folders, DISPLAY, WAYLAND_DISPLAY and SWAYSOCK, the bus addresses,
    // PULSE_SERVER and the stand-in's addresses.
    Environment environment() const;

    const DbusDaemon& session_bus() const { return *session_bus_; }
    // The accessibility bus's address, once its registry answers (with `accessibility`).
    const std::string& accessibility_address() const { return accessibility_address_; }
    const DbusDaemon& system_bus() const;
    const Xvfb& display() const;
    const PulseServer& audio() const;
    const SwayCompositor& wayland() const;
    SwayCompositor& wayland();
    StandInService& stand_in();

    // One line per started piece, for people reading a run.
    std::vector<std::string> describe() const;

private:
    void start_accessibility();

    TempDir dir_;
    std::filesystem::path home_;
    std::filesystem::path runtime_;
    Environment base_env_;
    std::optional<DbusDaemon> session_bus_;
    std::optional<DbusDaemon> system_bus_;
    std::optional<Xvfb> xvfb_;
    std::optional<PulseServer> pulse_;
    std::optional<Keyring> keyring_;
    std::optional<StandInService> stand_in_;
    std::optional<SwayCompositor> sway_;
    std::string accessibility_address_;
};

// What the web engine needs to run as root under Xvfb without a GPU: its sandbox
// refuses root, and there is no hardware to composite with.
Environment web_engine_environment();

} // namespace ov::test
