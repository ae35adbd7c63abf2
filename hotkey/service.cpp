/*
 * Starts and replaces the hotkey backend, carries its events to the hold controller, and registers
 * the roles again when settings change. Each start first creates a dispatcher thread, then a
 * backend that sends into the dispatcher's channel, and last publishes the new state and wakes the
 * waiters. Matched events pass from the dispatcher to the controller, while grab events arrive on
 * a thread of their own and are first mapped to roles. An object comes from `create`, which starts
 * the threads once a shared pointer owns it.
 */
#include "hotkey/service.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "hotkey/service_logs.hpp"

#include <fmt/format.h>

namespace ov::hotkey {

using detail::service_log;

namespace {

// The backends tried for one start: a forced backend alone, else the session's.
std::expected<std::unique_ptr<BackendSession>, HotkeyError> start_backend(BackendStarter& backends,
                                                                          const ov::env::EnvLookup& env,
                                                                          const DispatchChannel::Sender& events,
                                                                          HotkeyBackendKind& started)
{
    const auto forced = env("OV_HOTKEY_BACKEND");
    // Records the kind before trying it, so `started` names the last backend tried even when it
    // failed.
    const auto only = [&](HotkeyBackendKind kind) {
        started = kind;
        return backends.start(kind, events);
    };
    // The comparison is exact: an unset variable or another spelling such as "Portal" matches none
    // of the three and leaves the choice to the session.
    if (forced == "portal")
        return only(HotkeyBackendKind::Portal);
    if (forced == "evdev")
        return only(HotkeyBackendKind::Evdev);
    if (forced == "x11")
        return only(HotkeyBackendKind::X11);
    if (!prefers_wayland_backends(env))
        return only(HotkeyBackendKind::X11);
    auto evdev = only(HotkeyBackendKind::Evdev);
    // The portal is tried just when evdev lacks permission. Another evdev failure is returned as
    // it is, so the caller sees its real reason.
    if (evdev || evdev.error().kind != HotkeyError::Kind::PermissionNeeded)
        return evdev;
    return only(HotkeyBackendKind::Portal);
}

} // namespace

// Members are initialised in the order the class declares them: `prefers_wayland_` reads `env_`,
// `swallow_` reads `grabber_` and the controller reads `handler_`, so those must stay declared
// earlier. The settings are moved in the body, after their toggle value was read.
HotkeyService::HotkeyService(Parts parts)
    : handler_(std::move(parts.handler)),
      backends_(std::move(parts.backends)),
      grabber_(std::move(parts.grabber)),
      desktop_probe_(std::move(parts.desktop_probe)),
      env_(std::move(parts.env)),
      prefers_wayland_(prefers_wayland_backends(env_)),
      swallow_(grabber_),
      controller_(std::make_shared<HoldController>(handler_, parts.settings.toggle, std::move(parts.clock)))
{
    registrations_.texts = std::move(parts.settings);
}

std::expected<std::shared_ptr<HotkeyService>, ov::Error> HotkeyService::create(Parts parts)
{
    // The threads start after this line and not in the constructor, because `weak_from_this` gives
    // an empty pointer until a shared pointer owns the object. If a thread is refused, dropping
    // `service` runs the destructor, which ends those already started.
    std::shared_ptr<HotkeyService> service(new HotkeyService(std::move(parts)));
    if (auto started = service->start_threads(); !started)
        return std::unexpected(to_error(started.error(), ov::Code::Start02));
    return service;
}

namespace {

HotkeyError thread_refused(std::string_view name, const std::error_code& code)
{
    return HotkeyError::thread_not_started(fmt::format("could not start {} ({})", name, code.message()));
}

} // namespace

std::expected<void, HotkeyError> HotkeyService::start_threads()
{
    // Captures the controller and not the service, so this thread does not keep the service from
    // being destroyed.
    auto timers = ov::core::async::NamedThread::try_start(
        "ov-hotkey-timers", [controller = controller_](std::stop_token stop) { controller->run_timer(stop); });
    if (!timers)
        return std::unexpected(thread_refused("ov-hotkey-timers", timers.error()));
    timers_ = std::move(*timers);
    auto arming = ov::core::async::NamedThread::try_start("ov-hotkey-cancel-arm",
                                                          [this](std::stop_token stop) { run_cancel_requests(stop); });
    if (!arming)
        return std::unexpected(thread_refused("ov-hotkey-cancel-arm", arming.error()));
    cancel_arming_ = std::move(*arming);
    if (!grabber_)
        return {};
    // Without this thread the grabs still keep the keys away; their events are then lost.
    auto events = ov::core::async::NamedThread::try_start(
        "ov-hotkey-swallow-events", [grabber = grabber_, weak = weak_from_this()](std::stop_token stop) {
            // The service is locked for one event at a time; a shared pointer captured by the
            // thread would keep the service alive for as long as the thread runs.
            while (auto event = grabber->wait_event(stop)) {
                if (auto service = weak.lock())
                    service->on_grab_event(*event);
            }
        });
    if (events)
        grab_events_ = std::move(*events);
    return {};
}

HotkeyService::~HotkeyService()
{
    cancel_arming_ = {};
    grab_events_.request_stop();
    timers_.request_stop();
    // The backend's senders go with its state; each dispatcher then ends. Its
    // desktop bindings are let go outside the lock, as that waits for the desktop.
    BackendState previous;
    {
        std::lock_guard lock(backend_mutex_);
        previous = std::exchange(backend_, BackendNotStarted{});
    }
    previous = BackendNotStarted{};
    std::lock_guard lock(threads_mutex_);
    // Must follow the release of the backend state: a dispatcher ends when its senders are gone,
    // so joining it earlier could wait forever.
    dispatchers_.clear();
}

std::size_t HotkeyService::dispatcher_threads()
{
    std::lock_guard lock(threads_mutex_);
    return dispatchers_.size();
}

void HotkeyService::request_cancel_hotkey(bool armed)
{
    {
        // There is one slot and no queue. If true and then false arrive before the thread wakes,
        // just false is carried out.
        std::lock_guard lock(cancel_request_mutex_);
        cancel_request_ = armed;
    }
    cancel_requested_.notify_one();
}

void HotkeyService::run_cancel_requests(std::stop_token stop)
{
    for (;;) {
        bool armed = false;
        {
            std::unique_lock lock(cancel_request_mutex_);
            // On a stop request the wait still returns true if a request is in the slot, so that
            // one is carried out and the loop ends at the next wait.
            if (!cancel_requested_.wait(lock, stop, [&] { return cancel_request_.has_value(); }))
                return;
            // The slot is emptied before the registration runs, and the lock is released too. A
            // request that arrives meanwhile does not block its caller and is picked up by the
            // next round.
            armed = *std::exchange(cancel_request_, std::nullopt);
        }
        register_cancel_hotkey(armed);
    }
}

// Passes the id on unchanged; unlike a grab event, it is not mapped to roles here.
void HotkeyService::on_hotkey_event(HotkeyEventKind kind, std::uint32_t id)
{
    controller_->on_hotkey_event(kind, id);
}

void HotkeyService::on_grab_event(const GrabEvent& event)
{
    // One grabbed key can serve several roles, and each gets the event. Recording and Secondary
    // need both press and release, told apart by the flag, while Repaste acts on the press alone.
    for (const auto role : swallow_.roles(event.id)) {
        switch (role) {
        case GrabRole::Recording:
        case GrabRole::Secondary:
            if (event.pressed)
                controller_->press(role == GrabRole::Secondary);
            else
                controller_->release(role == GrabRole::Secondary);
            break;
        case GrabRole::Repaste:
            if (event.pressed)
                handler_->repaste_last_dictation();
            break;
        }
    }
}

std::expected<std::shared_ptr<RunningBackend>, HotkeyError> HotkeyService::start_hotkey_service()
{
    // The dispatcher and the running backend share this table, so a binding added through the
    // backend is seen by the thread that matches events.
    auto table = std::make_shared<BindingTable>();
    auto [events, messages] = DispatchChannel::channel();
    {
        std::lock_guard lock(threads_mutex_);
        // The dispatchers of earlier starts end with their backends: joined here, not kept.
        std::erase_if(dispatchers_, [](const Dispatcher& dispatcher) { return dispatcher.done->load(); });
        // Set as the thread's last step. It lets a later start join just the dispatchers that have
        // finished, without waiting for one that still runs.
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto dispatcher = ov::core::async::NamedThread::try_start(
            "ov-hotkey-dispatch", [messages = std::move(messages), table, done, weak = weak_from_this()]() mutable {
                run_dispatcher(std::move(messages), table, [weak](HotkeyEventKind kind, std::uint32_t id) {
                    if (auto service = weak.lock())
                        service->on_hotkey_event(kind, id);
                });
                done->store(true);
            });
        // The dispatcher comes before the backend, so a refused thread ends the start with no new
        // backend to undo.
        if (!dispatcher) {
            auto refused = thread_refused("ov-hotkey-dispatch", dispatcher.error());
            {
                std::lock_guard state(backend_mutex_);
                backend_ = BackendFailed{{refusal_reason(refused), to_string(refused)}};
            }
            // A failure also ends the wait for a start, so waiters must be woken on this path too.
            backend_changed_.notify_all();
            return std::unexpected(std::move(refused));
        }
        dispatchers_.push_back({std::move(*dispatcher), std::move(done)});
    }

    // The value given here is never used, as each path through `start_backend` sets it.
    HotkeyBackendKind kind = HotkeyBackendKind::X11;
    auto session = start_backend(*backends_, env_, events, kind);
    events = {}; // the backend holds its own senders; a failed start leaves none and its dispatcher ends

    std::expected<std::shared_ptr<RunningBackend>, HotkeyError> result = std::unexpected(HotkeyError::failed(""));
    BackendState state;
    if (session) {
        // The probe gets the kind that really started, which after a fallback from evdev is the
        // portal.
        auto desktop = desktop_probe_ ? desktop_probe_(kind) : nullptr;
        // The permission outlives a single backend, so one started after it was given has to be
        // told again.
        if (prompts_allowed_) {
            (*session)->allow_prompts();
            if (desktop)
                desktop->allow_prompts();
        }
        auto running = std::make_shared<RunningBackend>(RunningBackend{kind, table, std::move(*session), desktop});
        service_log().info("Hotkey monitoring started ({})", backend_display_text(kind));
        state = running;
        result = running;
    } else {
        state = BackendFailed{{refusal_reason(session.error()), describe_backend_failure(session.error())}};
        result = std::unexpected(session.error());
    }
    BackendState previous;
    {
        std::lock_guard lock(backend_mutex_);
        previous = std::exchange(backend_, std::move(state));
    }
    backend_changed_.notify_all();
    // An earlier start's desktop bindings are let go here, outside the lock: that waits for the desktop.
    previous = BackendNotStarted{};

    // Cancel counts as unavailable after a failed start and on the portal. The exchange reports
    // changes alone: the flag begins as true, so a first start on evdev reports nothing and a
    // first start on the portal reports false.
    const bool available = result && (*result)->kind != HotkeyBackendKind::Portal;
    if (cancel_available_.exchange(available) != available)
        handler_->report_cancel_hotkey_available(available);
    return result;
}

std::expected<std::shared_ptr<RunningBackend>, AcquireFailure> HotkeyService::acquire_backend(bool wait)
{
    {
        std::unique_lock lock(backend_mutex_);
        // Without `wait`, a service not yet started gives the empty failure below. With it, the
        // call blocks until a start has ended, whether that start succeeded or failed.
        if (wait)
            backend_changed_.wait(lock, [&] { return !std::holds_alternative<BackendNotStarted>(backend_); });
        if (auto* running = std::get_if<std::shared_ptr<RunningBackend>>(&backend_))
            return *running;
        if (std::holds_alternative<BackendNotStarted>(backend_))
            return std::unexpected(AcquireFailure{});
        // In a Wayland session a failure is final for this call: the stored refusal is returned
        // and no new start is tried.
        if (prefers_wayland_)
            return std::unexpected(AcquireFailure{std::get<BackendFailed>(backend_).refusal});
    }
    // Runs after the lock is released, because the start takes `backend_mutex_` itself and would
    // otherwise deadlock.
    auto started = start_hotkey_service();
    if (!started)
        return std::unexpected(
            AcquireFailure{Refusal{refusal_reason(started.error()), describe_backend_failure(started.error())}});
    return *started;
}

// The returned pointer keeps the backend alive for the caller even if another start replaces it.
// Null covers both a service not yet started and a failed start.
std::shared_ptr<RunningBackend> HotkeyService::current_backend() const
{
    std::lock_guard lock(backend_mutex_);
    if (auto* running = std::get_if<std::shared_ptr<RunningBackend>>(&backend_))
        return *running;
    return nullptr;
}

bool HotkeyService::backend_not_started() const
{
    std::lock_guard lock(backend_mutex_);
    return std::holds_alternative<BackendNotStarted>(backend_);
}

// True just means that a start has ended. A failed start counts as well, so the caller must still
// look for a running backend.
bool HotkeyService::wait_started_until(Instant deadline) const
{
    std::unique_lock lock(backend_mutex_);
    return backend_changed_.wait_until(lock, deadline,
                                       [&] { return !std::holds_alternative<BackendNotStarted>(backend_); });
}

// The result is tested twice so that the log line comes before the registrations and the return
// after them. Unlike the Wayland start, this one leaves the cancel hotkey alone.
std::expected<void, ov::Error> HotkeyService::start_on_x11()
{
    auto started = start_hotkey_service();
    if (!started)
        service_log().warn("Hotkey monitoring unavailable ({}) [{}]", reason_text(refusal_reason(started.error())),
                           ov::Code::Hk03);
    register_recording_hotkeys();
    register_repaste_hotkey();
    if (!started)
        return std::unexpected(to_error(started.error(), ov::Code::Hk03));
    return {};
}

std::expected<void, ov::Error> HotkeyService::run_wayland_hotkey_start()
{
    auto started = start_hotkey_service();
    if (!started)
        service_log().error("Wayland hotkey monitoring unavailable ({}) [{}]",
                            reason_text(refusal_reason(started.error())), ov::Code::Hk02);
    register_recording_hotkeys();
    register_repaste_hotkey();
    // Passes the current armed state on, so a cancel hotkey armed while the start was still
    // running reaches the new backend.
    register_cancel_hotkey(cancel_armed());
    if (!started)
        return std::unexpected(to_error(started.error(), ov::Code::Hk02));
    return {};
}

void HotkeyService::deliver_hotkey_notices(const Notices& notices)
{
    // Notices are delivered in the order they were added. The last branch takes the one remaining
    // alternative, the clash notice, so a new alternative needs a branch of its own before it.
    for (const auto& notice : notices) {
        std::visit(
            [&](const auto& n) {
                using N = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<N, HotkeyFallbackNotice>)
                    handler_->report_hotkey_fallback(n);
                else if constexpr (std::is_same_v<N, UnavailableNotice>)
                    handler_->report_hotkey_unavailable(n.message);
                else if constexpr (std::is_same_v<N, SaveSettingNotice>)
                    handler_->save_hotkey_setting(HotkeyRole::Recording, n.hotkey);
                else if constexpr (std::is_same_v<N, NotificationNotice>)
                    handler_->show_hotkey_notification(n.title, n.body);
                else
                    handler_->report_hotkey_clash(n);
            },
            notice);
    }
}

HotkeySettings HotkeyService::settings() const
{
    std::lock_guard lock(registration_mutex_);
    return registrations_.texts;
}

std::optional<HotkeyRegistration> HotkeyService::registration(HotkeyRole role) const
{
    std::lock_guard lock(registration_mutex_);
    // The role's enumerator value is the index, so it must stay below the four slots of the array.
    return registrations_.slots[static_cast<std::size_t>(role)];
}

bool HotkeyService::cancel_armed() const
{
    std::lock_guard lock(registration_mutex_);
    return registrations_.cancel_armed;
}

// Takes the state as an argument and does not lock, so the caller must hold the registration lock.
// The recording text comes from slot 0 when that is filled: if the slot holds "F9" and the setting
// says "F10", clashes are checked against "F9".
HotkeyTexts HotkeyService::role_texts(const Registrations& state) const
{
    const auto& slot = state.slots[0];
    return {slot ? slot->text : state.texts.hotkey, state.texts.secondary.value_or(""), state.texts.cancel,
            state.texts.repaste};
}

std::optional<HotkeyRole> HotkeyService::find_hotkey_role_conflict(HotkeyRole role, std::string_view text) const
{
    std::lock_guard lock(registration_mutex_);
    return find_clashing_role(role_texts(registrations_), role, text);
}

void HotkeyService::apply_settings(const HotkeySettings& settings)
{
    bool recording = false;
    bool cancel = false;
    bool repaste = false;
    {
        std::lock_guard lock(registration_mutex_);
        // Refers to the stored copy itself, so all comparisons must come before that copy is
        // overwritten below.
        const auto& old = registrations_.texts;
        const bool recording_texts = old.hotkey != settings.hotkey || old.secondary != settings.secondary;
        recording = recording_texts || old.toggle != settings.toggle;
        cancel = old.cancel != settings.cancel;
        // The repaste hotkey must not clash with any other text; the mode of the recording hotkey is no concern of it.
        repaste = recording_texts || cancel || old.repaste != settings.repaste;
        // The flags are acted on after this block ends, since `cancel_armed` takes the same lock.
        // Changing just the cancel text from "Escape" to "F7" leaves `recording` false and sets
        // `cancel` and `repaste`.
        registrations_.texts = settings;
    }
    // A role whose settings stayed keeps its grab and its desktop binding.
    if (recording)
        register_recording_hotkeys();
    // While the cancel hotkey is not armed, its new text is stored and nothing is registered.
    if (cancel && cancel_armed())
        register_cancel_hotkey(true);
    if (repaste)
        register_repaste_hotkey();
}

// Compares nothing, unlike `apply_settings`: the roles are registered again even with unchanged
// texts, and cancel keeps its armed state.
void HotkeyService::reregister_all()
{
    register_recording_hotkeys();
    register_repaste_hotkey();
    register_cancel_hotkey(cancel_armed());
}

} // namespace ov::hotkey
