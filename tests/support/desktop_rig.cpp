/*
 * Builds a private desktop session in a temporary folder and hands out the environment for
 * programs that should live in it. The constructor fills base_env_ with the folders and bus
 * addresses, then starts the requested parts in an order that gives each what it needs.
 * environment() layers the variables of running parts over that base. Parts not requested stay
 * empty optionals, and the accessors that go through need() throw for them.
 */
#include "desktop_rig.hpp"

#include <fstream>
#include <stdexcept>

namespace ov::test {

namespace fs = std::filesystem;

namespace {

// Works for const and mutable parts alike.
template <class Part>
auto& need(Part& part, const char* what)
{
    // A logic_error, since the mistake lies in the test's RigParts and not in the machine.
    if (!part)
        throw std::logic_error(std::string("this rig was started without its ") + what);
    return *part;
}

} // namespace

DesktopRig::DesktopRig(RigParts parts) : dir_("orvane-rig")
{
    // Searchable by others, so a folder inside can be handed to the unprivileged user.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::replace);
    home_ = dir_.make_dir("home");
    runtime_ = dir_.make_dir("runtime");
    fs::create_directories(config_home());
    fs::create_directories(data_home());
    fs::create_directories(home_ / ".cache");

    // A nullopt entry removes a variable inherited from the real desktop; environment() later puts
    // back those a started part provides. Wayland wins for the session type: with display and
    // wayland both set it is wayland, while RigParts::all() leaves wayland off and gives x11.
    base_env_ = {
        {"HOME", home_.string()},
        {"XDG_RUNTIME_DIR", runtime_.string()},
        {"XDG_CONFIG_HOME", config_home().string()},
        {"XDG_DATA_HOME", data_home().string()},
        {"XDG_CACHE_HOME", (home_ / ".cache").string()},
        {"XDG_SESSION_TYPE", parts.wayland   ? std::optional<std::string>("wayland")
                             : parts.display ? std::optional<std::string>("x11")
                                             : std::nullopt},
        {"XDG_CURRENT_DESKTOP", parts.wayland ? std::optional<std::string>("sway") : std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"SWAYSOCK", std::nullopt},
        {"DISPLAY", std::nullopt},
        {"PULSE_SERVER", std::nullopt},
        {"AT_SPI_BUS_ADDRESS", std::nullopt},
        // Without this GLib may try to reach a desktop's settings daemon.
        {"GSETTINGS_BACKEND", "memory"},
        {"NO_AT_BRIDGE", "1"},
    };

    // The bus addresses go into base_env_ before PulseAudio and the keyring start, because both
    // are given that map at construction.
    session_bus_.emplace(dir_.path(), DbusDaemon::Role::Session);
    base_env_ = merged(base_env_, session_bus_->environment());
    if (parts.system_bus) {
        system_bus_.emplace(dir_.path(), DbusDaemon::Role::System);
        base_env_ = merged(base_env_, system_bus_->environment());
    }
    if (parts.display)
        xvfb_.emplace(dir_.path());
    if (parts.audio)
        pulse_.emplace(dir_.path(), base_env_);
    if (parts.keyring)
        keyring_.emplace(dir_.path(), *session_bus_, base_env_);
    if (parts.stand_in)
        stand_in_.emplace();
    if (parts.wayland)
        sway_.emplace();
    // Comes last because it passes environment() on, which must already include the display and
    // the other parts.
    if (parts.accessibility)
        start_accessibility();
}

void DesktopRig::start_accessibility()
{
    base_env_["NO_AT_BRIDGE"] = std::nullopt;
    const fs::path launcher = "/usr/libexec/at-spi-bus-launcher";
    if (!fs::exists(launcher))
        throw std::runtime_error("no " + launcher.string() + " (at-spi2-core) on this machine");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the bus is asked for the name.
    std::ofstream(session_bus_->services_dir() / "org.a11y.Bus.service")
        << "[D-BUS Service]\nName=org.a11y.Bus\nExec=" << launcher.string() << "\n";
    // The launcher and the registry it starts keep their sockets in this session's
    // folders and reach this display, never the machine's.
    Environment activation = environment();
    // A session daemon gives the services it starts its own address. The update has to precede
    // start_accessibility_bus(), as it only affects services started afterwards.
    activation.erase("DBUS_SESSION_BUS_ADDRESS");
    session_bus_->update_activation_environment(activation);
    accessibility_address_ = session_bus_->start_accessibility_bus();
}

// Later entries win in merged(), so a part's values replace the nullopt entries of the base. The
// accessibility bus address is not added here; accessibility_address() returns it.
Environment DesktopRig::environment() const
{
    Environment env = base_env_;
    if (xvfb_)
        env = merged(env, xvfb_->environment());
    if (pulse_)
        env = merged(env, pulse_->environment());
    if (sway_)
        env = merged(env, sway_->environment());
    if (stand_in_) {
        env["ORVANE_TEST_API_BASE"] = stand_in_->base_url();
        env["ORVANE_TEST_AUTH_BASE"] = stand_in_->base_url();
    }
    return env;
}

const DbusDaemon& DesktopRig::system_bus() const { return need(system_bus_, "system bus"); }
const Xvfb& DesktopRig::display() const { return need(xvfb_, "display"); }
const PulseServer& DesktopRig::audio() const { return need(pulse_, "audio"); }
const SwayCompositor& DesktopRig::wayland() const
{
    return need(sway_, "sway");
}
SwayCompositor& DesktopRig::wayland()
{
    return need(sway_, "sway");
}
StandInService& DesktopRig::stand_in() { return need(stand_in_, "stand-in service"); }

std::vector<std::string> DesktopRig::describe() const
{
    std::vector<std::string> lines{"private session in " + dir_.path().string(),
                                   "session bus at " + session_bus_->address()};
    if (system_bus_)
        lines.push_back("system bus at " + system_bus_->address());
    // The screen size is fixed text, not asked of xvfb_, so it has to follow any change there.
    if (xvfb_)
        lines.push_back("Xvfb on display " + xvfb_->display() + " (1920x1080x24)");
    if (pulse_)
        lines.push_back(std::string("PulseAudio at ") + pulse_->server() + " with speaker \"" +
                        PulseServer::kSpeakerSink + "\" and microphone \"" + PulseServer::kMicrophoneSource + "\"");
    if (keyring_)
        lines.push_back("gnome-keyring with the login collection unlocked");
    if (stand_in_)
        lines.push_back("stand-in web and authentication service at " + stand_in_->base_url());
    if (sway_)
        lines.push_back("headless sway at WAYLAND_DISPLAY=" + sway_->wayland_display() +
                        " SWAYSOCK=" + sway_->ipc_socket());
    return lines;
}

// GDK_BACKEND keeps GTK on X11 even where a Wayland display is set too. Merged over the
// environment of a rig with accessibility, this switches the bridge off again through
// NO_AT_BRIDGE.
Environment web_engine_environment()
{
    return {
        {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
        {"LIBGL_ALWAYS_SOFTWARE", "1"},
        {"GDK_BACKEND", "x11"},
        {"NO_AT_BRIDGE", "1"},
    };
}

} // namespace ov::test
