#pragma once

// Input devices in memory in place of /dev/input, which this machine lacks: the
// test plugs and unplugs devices, feeds them events and sets their key state,
// and sees which ones the backend opened and read.

#include "hotkey/evdev/devices.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace ov::hotkey::test {

struct FakeDeviceSpec {
    std::optional<std::string> name = "Fake Keyboard";
    std::set<KeyCode> keys{};
    bool refused = false; // opening fails for lack of permission
};

class FakeInputDevices final : public evdev::DeviceLayer {
    struct Device {
        FakeDeviceSpec spec;
        std::deque<evdev::DeviceEvent> queue{};
        std::set<KeyCode> state{};
        bool unplugged = false;
        int opened = 0;
        int reading = 0; // readers blocked in next_event or past it
    };

public:
    void plug(const std::string& entry, FakeDeviceSpec spec)
    {
        std::lock_guard lock(mutex_);
        devices_[entry] = std::make_shared<Device>(Device{std::move(spec)});
    }
    void unplug(const std::string& entry)
    {
        std::lock_guard lock(mutex_);
        if (auto it = devices_.find(entry); it != devices_.end()) {
            it->second->unplugged = true;
            devices_.erase(it);
        }
        changed_.notify_all();
    }
    void fail_listing(bool fail)
    {
        std::lock_guard lock(mutex_);
        listing_fails_ = fail;
    }
    // A key event as the kernel sends it, the key state following it.
    void key(const std::string& entry, KeyCode code, std::int32_t value)
    {
        std::lock_guard lock(mutex_);
        auto& device = *devices_.at(entry);
        device.queue.push_back({evdev::kEvKey, code, value});
        if (value == 0)
            device.state.erase(code);
        else
            device.state.insert(code);
        changed_.notify_all();
    }
    // The kernel lost events: the key state changes to `now` and only the dropped marker arrives.
    void drop_events(const std::string& entry, std::set<KeyCode> now)
    {
        std::lock_guard lock(mutex_);
        auto& device = *devices_.at(entry);
        device.state = std::move(now);
        device.queue.push_back({evdev::kEvSyn, evdev::kSynDropped, 0});
        changed_.notify_all();
    }
    int times_opened(const std::string& entry) const
    {
        std::lock_guard lock(mutex_);
        auto it = opened_.find(entry);
        return it == opened_.end() ? 0 : it->second;
    }
    bool being_read(const std::string& entry) const
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(entry);
        return it != devices_.end() && it->second->reading > 0;
    }

    std::string folder() const override { return "/fake/input"; }

    std::expected<std::vector<std::string>, std::error_code> list() override
    {
        std::lock_guard lock(mutex_);
        if (listing_fails_)
            return std::unexpected(std::make_error_code(std::errc::permission_denied));
        std::vector<std::string> names{"by-id", "mice", "mouse0"};
        for (const auto& [entry, device] : devices_)
            names.push_back(entry);
        return names;
    }

    std::expected<std::unique_ptr<evdev::InputDevice>, std::error_code> open(const std::string& entry) override
    {
        std::lock_guard lock(mutex_);
        ++opened_[entry];
        auto it = devices_.find(entry);
        if (it == devices_.end())
            return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
        if (it->second->spec.refused)
            return std::unexpected(std::make_error_code(std::errc::permission_denied));
        return std::make_unique<Open>(*this, it->second);
    }

private:
    class Open final : public evdev::InputDevice {
    public:
        Open(FakeInputDevices& layer, std::shared_ptr<Device> device) : layer_(layer), device_(std::move(device)) {}
        ~Open() override
        {
            std::lock_guard lock(layer_.mutex_);
            device_->reading = 0;
        }

        std::optional<std::string> name() const override { return device_->spec.name; }
        bool has_key(KeyCode code) const override { return device_->spec.keys.contains(code); }
        std::optional<evdev::DeviceEvent> next_event(std::stop_token stop) override
        {
            std::unique_lock lock(layer_.mutex_);
            device_->reading = 1;
            layer_.changed_.wait(lock, stop, [&] { return device_->unplugged || !device_->queue.empty(); });
            if (device_->unplugged || stop.stop_requested())
                return std::nullopt;
            auto event = device_->queue.front();
            device_->queue.pop_front();
            return event;
        }
        std::optional<std::set<KeyCode>> keys_down() override
        {
            std::lock_guard lock(layer_.mutex_);
            if (device_->unplugged)
                return std::nullopt;
            return device_->state;
        }

    private:
        FakeInputDevices& layer_;
        std::shared_ptr<Device> device_;
    };

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<std::string, std::shared_ptr<Device>> devices_;
    std::map<std::string, int> opened_;
    bool listing_fails_ = false;
};

} // namespace ov::hotkey::test
