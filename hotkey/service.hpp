#pragma once

// The one object through which the application gets global hotkeys: the
// choice and state of the monitoring backend, the dispatcher of each start,
// the registrations of the four roles with their defaults and fallbacks, the
// hold controller, and the key grabs on X11.
//
// Locks, in the order they may nest: the registration lock, then the backend
// lock or the swallow registry's. The controller's lock is never held with
// another; the handler is called only after the registration lock is released
// (the controller alone calls it under its own).

#include "core/async/named_thread.hpp"
#include "core/env/environment.hpp"
#include "hotkey/backend.hpp"
#include "hotkey/hold_controller.hpp"
#include "hotkey/hotkey_handler.hpp"
#include "hotkey/labels.hpp"
#include "hotkey/swallow_registry.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ov::hotkey {

// The hotkey settings as the service keeps its copy of them.
struct HotkeySettings {
    std::string hotkey = "CommandOrControl+Space";
    std::optional<std::string> secondary{};
    std::string cancel = "Escape";
    std::string repaste = "F8";
    bool toggle = false;
};

inline constexpr std::string_view kDefaultRecordingHotkey = "CommandOrControl+Space";
inline constexpr std::string_view kWaylandUnavailable = "Wayland hotkey monitoring is not available";
inline constexpr std::string_view kNotClaimable = "Hotkey must be claimable as a global hotkey.";

// No backend runs to take the hotkey.
inline Refusal no_monitoring()
{
    return {RefusalReason::MonitoringUnavailable, std::string(kWaylandUnavailable)};
}

// Whether the session takes the Wayland backends (evdev, portal) rather than X11.
bool prefers_wayland_backends(const ov::env::EnvLookup& env);
// True for "wayland", false for "x11" (ASCII case ignored); `fallback` for anything else.
bool parse_session_type(const std::optional<std::string>& session_type, bool fallback);

// "Failed to start low-level keyboard monitoring: …".
std::string describe_backend_failure(const HotkeyError& error);

struct BackendNotStarted {};
struct BackendFailed {
    Refusal refusal;
};
using BackendState = std::variant<BackendNotStarted, std::shared_ptr<RunningBackend>, BackendFailed>;

// What a registration step tells the application once its locks are released.
struct UnavailableNotice {
    std::string message;
};
struct SaveSettingNotice {
    std::string hotkey;
};
struct NotificationNotice {
    std::string title;
    std::string body;
};
using HotkeyNotice =
    std::variant<HotkeyFallbackNotice, UnavailableNotice, SaveSettingNotice, NotificationNotice, HotkeyClashNotice>;

struct HotkeyRegistration {
    std::string text;
    std::optional<std::pair<GrabRole, GrabKey>> grab{};
    bool registered = false; // bound in the running backend, not only grabbed
    bool clash = false;      // the grab was refused: another application holds it
};

struct HotkeySetOutcome {
    enum class Kind : std::uint8_t { Saved = 0, Conflict = 1, Invalid = 2, Unavailable = 3 };
    Kind kind = Kind::Saved;
    std::string error{};

    bool operator==(const HotkeySetOutcome&) const = default;
};

// Not started yet (none), or why the start failed with its text.
using AcquireFailure = std::optional<Refusal>;

class HotkeyService : public std::enable_shared_from_this<HotkeyService> {
public:
    struct Parts {
        std::shared_ptr<HotkeyHandler> handler;
        HotkeySettings settings{};
        std::shared_ptr<BackendStarter> backends;
        // Only in sessions that do not prefer the Wayland backends.
        std::shared_ptr<KeyGrabber> grabber{};
        ov::env::EnvLookup env = ov::env::process_environment();
        std::shared_ptr<const MonotonicClock> clock = std::make_shared<SteadyClock>();
        // Looks for a desktop-level route after each backend start; none: there is none.
        DesktopProbe desktop_probe{};
    };

    // Starts the hold timer and, with a key-grab service, the thread of its grab
    // events; fails only when the system refuses one of its threads (`Code::Start02`).
    static std::expected<std::shared_ptr<HotkeyService>, ov::Error> create(Parts parts);
    ~HotkeyService();
    HotkeyService(const HotkeyService&) = delete;
    HotkeyService& operator=(const HotkeyService&) = delete;

    bool prefers_wayland() const { return prefers_wayland_; }
    HotkeyHandler& handler() const { return *handler_; }
    HoldController& controller() const { return *controller_; }

    // One start: a new dispatcher, a backend, the state recorded and its waiters
    // woken. A dispatcher the system refuses fails the start as ThreadNotStarted.
    std::expected<std::shared_ptr<RunningBackend>, HotkeyError> start_hotkey_service();
    // The running backend; with `wait` first waits for the first start to end.
    // On X11 a failed state starts again.
    std::expected<std::shared_ptr<RunningBackend>, AcquireFailure> acquire_backend(bool wait);
    std::shared_ptr<RunningBackend> current_backend() const;
    bool backend_not_started() const;
    // Waits until the state is no longer NotStarted or `deadline` passes; true when it is not.
    bool wait_started_until(Instant deadline) const;

    // The owner's start in each kind of session: on X11 on the caller's thread,
    // on Wayland the body of `ov-hotkey-wayland-start`. Either logs a failed
    // start and registers the hotkeys all the same; the failure is returned
    // with the code of its log line, or `Code::Start02` for a refused thread.
    std::expected<void, ov::Error> start_on_x11();
    std::expected<void, ov::Error> run_wayland_hotkey_start();

    void register_recording_hotkeys();
    void register_cancel_hotkey(bool armed);
    // The same on the service's own thread, the latest request winning: the
    // caller may hold the controller's lock (a cancel made by a key), and a
    // registration may be waiting for a desktop dialog under its lock.
    void request_cancel_hotkey(bool armed);
    void register_repaste_hotkey();
    // The settings changed: the copy is replaced and each role whose settings
    // changed is registered again; the others keep their registrations.
    void apply_settings(const HotkeySettings& settings);

    // Saved, Invalid or Unavailable; blocks (a blocking worker's call).
    HotkeySetOutcome set_hotkey_for_role(HotkeyRole role, std::string_view text);
    std::optional<HotkeyRole> find_hotkey_role_conflict(HotkeyRole role, std::string_view text) const;
    bool restart_hotkey_monitoring();
    void allow_deferred_hotkey_prompts();
    bool prompts_allowed() const { return prompts_allowed_; }
    bool cancel_hotkey_available() const { return cancel_available_; }

    // Dispatchers started and not yet joined: the running one, and ended ones until the next start.
    std::size_t dispatcher_threads();

    // A copy of what the registration lock holds, for the commands and tests.
    HotkeySettings settings() const;
    std::optional<HotkeyRegistration> registration(HotkeyRole role) const;
    bool cancel_armed() const;
    const SwallowRegistry& swallow() const { return swallow_; }

    // The matched event of a dispatcher, and the grab events of the key-grab service.
    void on_hotkey_event(HotkeyEventKind kind, std::uint32_t id);
    void on_grab_event(const GrabEvent& event);

private:
    struct Registrations {
        HotkeySettings texts;
        std::array<std::optional<HotkeyRegistration>, 4> slots{};
        std::optional<std::string> last_cancel_failure{};
        bool cancel_armed = false;
    };
    using Notices = std::vector<HotkeyNotice>;
    using Lock = std::unique_lock<std::mutex>;

    explicit HotkeyService(Parts parts);
    std::expected<void, HotkeyError> start_threads();
    void run_cancel_requests(std::stop_token stop);
    void deliver_hotkey_notices(const Notices& notices);

    std::expected<void, Refusal> register_recording_hotkey(Registrations& state, HotkeyRole role,
                                                           std::string_view text);
    void register_second_hotkey(Registrations& state);
    void release_registration(HotkeyRegistration registration, std::uint32_t id);
    void release_slot(Registrations& state, HotkeyRole role);
    void add_clash_notice(const Registrations& state, Notices& notices) const;
    std::expected<HotkeyRegistration, Refusal> register_transient_hotkey(std::uint32_t id, std::string_view text,
                                                                         bool exact_modifiers);
    std::expected<HotkeyRegistration, Refusal> register_repaste_candidate(std::string_view candidate);
    HotkeyTexts role_texts(const Registrations& state) const;

    std::expected<void, Refusal> replace_hotkey_with_rollback(HotkeyRole role, std::string_view text);
    std::expected<void, Refusal> check_backend_available();
    bool claimable(std::string_view text);
    void reregister_all();

    const std::shared_ptr<HotkeyHandler> handler_;
    const std::shared_ptr<BackendStarter> backends_;
    const std::shared_ptr<KeyGrabber> grabber_;
    const DesktopProbe desktop_probe_;
    const ov::env::EnvLookup env_;
    const bool prefers_wayland_;
    SwallowRegistry swallow_;
    const std::shared_ptr<HoldController> controller_;

    mutable std::mutex registration_mutex_;
    Registrations registrations_;

    mutable std::mutex backend_mutex_;
    mutable std::condition_variable backend_changed_;
    BackendState backend_ = BackendNotStarted{};

    std::atomic<bool> prompts_allowed_{false};
    std::atomic<bool> cancel_available_{true};

    struct Dispatcher {
        ov::core::async::NamedThread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex threads_mutex_;
    std::vector<Dispatcher> dispatchers_;
    ov::core::async::NamedThread timers_;
    ov::core::async::NamedThread grab_events_;

    std::mutex cancel_request_mutex_;
    std::condition_variable_any cancel_requested_;
    std::optional<bool> cancel_request_;
    // Stopped and joined first on destruction: it calls into the service.
    ov::core::async::NamedThread cancel_arming_;
};

} // namespace ov::hotkey
