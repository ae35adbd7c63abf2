/*
 * Chooses the audio host and turns its devices into a list of microphones. A caller asks a slot
 * for the host; the slot reuses the one it holds, or probes PulseAudio when a socket is found and
 * falls back to ALSA. The listing then asks that host for its default and its devices, and after
 * an invalidated connection empties the slot so that the next request chooses again. The slot's
 * mutex is held through the whole choice, probe included, but not while devices are listed.
 */
#include "audio/input_devices.hpp"

#include "audio/pulse_socket.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <thread>

namespace ov::audio {

std::string CaptureError::text() const
{
    switch (kind) {
    case Kind::NoMicrophone: return "no microphone found";
    case Kind::NotConnected: return fmt::format("microphone `{}` is not connected", detail);
    case Kind::Permission:
    case Kind::Busy:
    case Kind::Other: break;
    }
    return fmt::format("microphone error: {}", detail);
}

CaptureError capture_error(const HostError& error)
{
    switch (error.kind) {
    case HostErrorKind::PermissionDenied: return {CaptureError::Kind::Permission, error.text()};
    case HostErrorKind::Busy: return {CaptureError::Kind::Busy, error.text()};
    default: return {CaptureError::Kind::Other, error.text()};
    }
}

std::string device_id_text(HostKind kind, std::string_view id)
{
    return fmt::format("{}:{}", to_string(kind), id);
}

HostSlot::Deps HostSlot::system_deps()
{
    return {
        .find_socket = [] { return find_pulse_socket(); },
        .make_pulse = [](const std::filesystem::path& socket) { return make_pulse_host(socket.string()); },
        .make_alsa = make_alsa_host,
    };
}

HostSlot::HostSlot(Deps deps) : deps_(std::move(deps)) {}

std::shared_ptr<AudioHost> HostSlot::host()
{
    std::lock_guard lock(mutex_);
    if (host_ && host_->kind() == HostKind::PulseAudio)
        return host_;
    if (host_) {
        // A sound server started after the first use is picked up here.
        if (!deps_.find_socket())
            return host_;
        // Drops the slot's reference only; callers that still hold the ALSA host keep it alive. If
        // the probe below fails, a new ALSA host is made.
        host_.reset();
    }
    if (auto socket = deps_.find_socket())
        host_ = probe_pulse(*socket);
    if (!host_)
        host_ = deps_.make_alsa();
    return host_;
}

void HostSlot::forget(const std::shared_ptr<AudioHost>& failed)
{
    std::lock_guard lock(mutex_);
    // The comparison protects a newer host: when two callers fail on A and the first has already
    // had it replaced by B, the second call leaves B in place.
    if (host_ == failed)
        host_.reset();
}

// The server gets a bounded time to answer. The probe runs on a thread of the slot
// so that a server that never answers costs the caller the limit and no more;
// a host that arrives late finds nobody waiting and is dropped there.
std::shared_ptr<AudioHost> HostSlot::probe_pulse(const std::filesystem::path& socket)
{
    struct Rendezvous {
        std::mutex mutex;
        std::condition_variable ready;
        bool waiting = true;
        bool finished = false;
        std::shared_ptr<AudioHost> host;
    };
    // Shared, because the probe's thread may outlive this call and still needs the mutex and the
    // flags.
    auto meeting = std::make_shared<Rendezvous>();
    const bool started = probes_.start("ov-pulse-probe", [meeting, socket, make = deps_.make_pulse] {
        auto made = make(socket);
        // Declared before the lock so that it is destroyed after the unlock; closing a late host
        // then does not hold the mutex.
        std::shared_ptr<AudioHost> late;
        std::lock_guard lock(meeting->mutex);
        meeting->finished = true;
        if (made && meeting->waiting)
            meeting->host = std::move(*made);
        else if (made)
            late = std::move(*made);
        meeting->ready.notify_all();
    });
    if (!started)
        return nullptr;
    std::unique_lock lock(meeting->mutex);
    meeting->ready.wait_for(lock, deps_.probe_limit, [&] { return meeting->finished; });
    // Cleared under the lock, so a host is either handed over here or dropped by the thread. After
    // a time-out or a failed probe the result is null, and the caller takes ALSA.
    meeting->waiting = false;
    return std::move(meeting->host);
}

HostSlot& process_host_slot()
{
    static HostSlot slot;
    return slot;
}

std::shared_ptr<AudioHost> audio_host()
{
    return process_host_slot().host();
}

std::expected<std::vector<InputDeviceInfo>, HostError> enumerate_input_devices(AudioHost& host)
{
    const auto kind = host.kind();
    // A failed default query does not fail the listing: it only leaves every device unmarked.
    auto fallback = host.default_input_device();
    const std::optional<std::string> default_id = fallback ? *fallback : std::nullopt;
    auto devices = host.input_devices();
    if (!devices)
        return std::unexpected(devices.error());
    std::vector<InputDeviceInfo> list;
    for (auto& device : *devices) {
        std::string id = device_id_text(kind, device.id);
        if (id.ends_with(".monitor"))
            continue;
        std::string name = device.name.value_or(id);
        // The default is compared with the host's bare id; the prefixed `id` would not match it.
        list.push_back({std::move(id), std::move(name), default_id && *default_id == device.id});
    }
    return list;
}

std::expected<std::vector<InputDeviceInfo>, CaptureError> list_input_devices(HostSlot& slot)
{
    auto host = slot.host();
    auto devices = enumerate_input_devices(*host);
    if (!devices && devices.error().kind == HostErrorKind::StreamInvalidated) {
        slot.forget(host);
        host = slot.host();
        devices = enumerate_input_devices(*host);
    }
    if (!devices)
        return std::unexpected(capture_error(devices.error()));
    return std::move(*devices);
}

} // namespace ov::audio
