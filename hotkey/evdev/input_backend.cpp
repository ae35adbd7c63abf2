#include "hotkey/evdev/input_backend.hpp"

#include "core/async/named_thread.hpp"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <string>

namespace ov::hotkey::evdev {

namespace {

constexpr std::string_view kNoPermission = "reading /dev/input needs the user in the `input` group";

bool send_key(const DispatchChannel::Sender& events, KeyCode code, bool pressed)
{
    return events.send(KeyMessage{code, pressed});
}

// The body of one reader. After dropped events the device's key state is read
// again and the changes that were lost are sent as ordinary presses and releases.
void read_evdev_events(InputDevice& device, const DispatchChannel::Sender& events, std::stop_token stop)
{
    std::set<KeyCode> down;
    while (auto event = device.next_event(stop)) {
        if (event->dropped()) {
            auto now = device.keys_down();
            if (!now)
                break;
            bool sent = true;
            for (const auto code : down)
                if (!now->contains(code))
                    sent = sent && send_key(events, code, false);
            for (const auto code : *now)
                if (!down.contains(code))
                    sent = sent && send_key(events, code, true);
            down = std::move(*now);
            if (!sent)
                break;
            continue;
        }
        if (event->type != kEvKey || event->value == 2)
            continue;
        const bool pressed = event->value == 1;
        if (pressed)
            down.insert(event->code);
        else
            down.erase(event->code);
        if (!send_key(events, event->code, pressed))
            break;
    }
    for (const auto code : down)
        send_key(events, code, false);
}

struct ScanCounts {
    std::size_t readers = 0;
    std::size_t keyboards = 0; // readers of devices with a space key
    std::size_t refusals = 0;
};

class EvdevSession final : public BackendSession {
public:
    EvdevSession(DispatchChannel::Sender events, EvdevOptions options)
        : events_(std::move(events)),
          options_(std::move(options))
    {
    }

    ~EvdevSession() override
    {
        scanner_ = {};
        // Each reader takes the lock as it ends, so they are joined outside it.
        std::list<Reader> readers;
        {
            std::lock_guard lock(mutex_);
            readers.swap(readers_);
        }
    }

    ScanCounts scan_evdev_devices()
    {
        ScanCounts counts;
        reap_finished();
        auto entries = options_.devices->list();
        if (!entries) {
            counts.refusals = 1;
            return counts;
        }
        for (const auto& entry : *entries) {
            if (!entry.starts_with("event"))
                continue;
            const auto path = options_.devices->folder() + "/" + entry;
            {
                std::lock_guard lock(mutex_);
                if (open_devices_.contains(path))
                    continue;
            }
            auto device = options_.devices->open(entry);
            if (!device) {
                if (device.error() == std::errc::permission_denied ||
                    device.error() == std::errc::operation_not_permitted)
                    ++counts.refusals;
                continue;
            }
            if ((*device)->name() == kVirtualKeyboardName || !keyboard_like(**device))
                continue;
            const bool keyboard = (*device)->has_key(kKeySpace);
            if (start_reader(path, std::move(*device))) {
                ++counts.readers;
                counts.keyboards += keyboard ? 1 : 0;
            }
        }
        return counts;
    }

    std::expected<void, std::error_code> start_rescan()
    {
        auto thread = ov::core::async::NamedThread::try_start("ov-hotkey-evdev-scan", [this](std::stop_token stop) {
            std::mutex sleep_mutex;
            std::condition_variable_any never;
            while (true) {
                std::unique_lock lock(sleep_mutex);
                if (never.wait_for(lock, stop, options_.rescan_every, [] { return false; }) || stop.stop_requested())
                    return;
                lock.unlock();
                scan_evdev_devices();
            }
        });
        if (!thread)
            return std::unexpected(thread.error());
        scanner_ = std::move(*thread);
        return {};
    }

private:
    struct Reader {
        std::string path;
        std::unique_ptr<InputDevice> device;
        bool finished = false;
        ov::core::async::NamedThread thread; // last: joined before the device goes
    };

    bool start_reader(const std::string& path, std::unique_ptr<InputDevice> device)
    {
        std::lock_guard lock(mutex_);
        open_devices_.insert(path);
        auto& reader = readers_.emplace_back(Reader{path, std::move(device), false, {}});
        auto thread = ov::core::async::NamedThread::try_start("ov-hotkey-evdev",
                                                              [this, &reader, events = events_](std::stop_token stop) {
                                                                  read_evdev_events(*reader.device, events, stop);
                                                                  std::lock_guard lock(mutex_);
                                                                  open_devices_.erase(reader.path);
                                                                  reader.finished = true;
                                                              });
        if (!thread) {
            // The next scan tries the device again.
            open_devices_.erase(path);
            readers_.pop_back();
            return false;
        }
        reader.thread = std::move(*thread);
        return true;
    }

    // Readers that ended are joined here, away from their own threads.
    void reap_finished()
    {
        std::list<Reader> finished;
        {
            std::lock_guard lock(mutex_);
            for (auto it = readers_.begin(); it != readers_.end();) {
                auto next = std::next(it);
                if (it->finished)
                    finished.splice(finished.end(), readers_, it);
                it = next;
            }
        }
    }

    const DispatchChannel::Sender events_;
    const EvdevOptions options_;
    std::mutex mutex_;
    std::set<std::string> open_devices_;
    std::list<Reader> readers_;
    ov::core::async::NamedThread scanner_;
};

} // namespace

bool keyboard_like(const InputDevice& device)
{
    return device.has_key(kKeySpace) || device.has_key(kBtnMiddle) || device.has_key(kBtnSide);
}

std::expected<std::unique_ptr<BackendSession>, HotkeyError> start_evdev_backend(DispatchChannel::Sender events,
                                                                                EvdevOptions options)
{
    auto session = std::make_unique<EvdevSession>(std::move(events), std::move(options));
    const auto counts = session->scan_evdev_devices();
    if (counts.keyboards == 0 && counts.refusals > 0)
        return std::unexpected(HotkeyError::permission_needed(std::string(kNoPermission)));
    if (auto rescan = session->start_rescan(); !rescan)
        return std::unexpected(HotkeyError::failed(rescan.error().message()));
    return session;
}

} // namespace ov::hotkey::evdev
