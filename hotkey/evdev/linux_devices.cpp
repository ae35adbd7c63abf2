#include "core/base/fd.hpp"
#include "core/base/owned.hpp"
#include "hotkey/evdev/devices.hpp"

#include <libevdev/libevdev.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <array>
#include <cerrno>
#include <filesystem>

namespace ov::hotkey::evdev {

namespace {

class LinuxDevice final : public InputDevice {
public:
    LinuxDevice(Fd fd, Owned<libevdev, libevdev_free> device, Fd wake)
        : fd_(std::move(fd)),
          device_(std::move(device)),
          wake_(std::move(wake))
    {
    }

    std::optional<std::string> name() const override
    {
        const char* name = libevdev_get_name(device_.get());
        return name ? std::optional<std::string>(name) : std::nullopt;
    }

    bool has_key(KeyCode code) const override { return libevdev_has_event_code(device_.get(), EV_KEY, code) == 1; }

    std::optional<DeviceEvent> next_event(std::stop_token stop) override
    {
        std::stop_callback on_stop(stop, [this] {
            const std::uint64_t one = 1;
            (void)!::write(wake_.get(), &one, sizeof one);
        });
        while (!stop.stop_requested()) {
            input_event event{};
            const int status = libevdev_next_event(device_.get(), LIBEVDEV_READ_FLAG_NORMAL, &event);
            if (status == LIBEVDEV_READ_STATUS_SUCCESS)
                return DeviceEvent{event.type, event.code, event.value};
            if (status == LIBEVDEV_READ_STATUS_SYNC) {
                // libevdev has read the state again; the reader compares it with its own.
                while (libevdev_next_event(device_.get(), LIBEVDEV_READ_FLAG_SYNC, &event) ==
                       LIBEVDEV_READ_STATUS_SYNC) {
                }
                return DeviceEvent{kEvSyn, kSynDropped, 0};
            }
            if (status != -EAGAIN && status != -EINTR)
                return std::nullopt;
            std::array<pollfd, 2> fds{{{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}}};
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return std::nullopt;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<std::set<KeyCode>> keys_down() override
    {
        std::set<KeyCode> down;
        for (unsigned code = 0; code <= KEY_MAX; ++code)
            if (libevdev_has_event_code(device_.get(), EV_KEY, code) &&
                libevdev_get_event_value(device_.get(), EV_KEY, code) != 0)
                down.insert(static_cast<KeyCode>(code));
        return down;
    }

private:
    Fd fd_;
    Owned<libevdev, libevdev_free> device_;
    Fd wake_;
};

class LinuxDevices final : public DeviceLayer {
public:
    explicit LinuxDevices(std::string folder) : folder_(std::move(folder)) {}

    std::string folder() const override { return folder_; }

    std::expected<std::vector<std::string>, std::error_code> list() override
    {
        std::error_code error;
        std::filesystem::directory_iterator entries(folder_, error);
        if (error)
            return std::unexpected(error);
        std::vector<std::string> names;
        for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
            if (error)
                break;
            names.push_back(it->path().filename().string());
        }
        return names;
    }

    std::expected<std::unique_ptr<InputDevice>, std::error_code> open(const std::string& entry) override
    {
        const auto path = folder_ + "/" + entry;
        Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd)
            return std::unexpected(std::error_code(errno, std::system_category()));
        libevdev* raw = nullptr;
        if (const int status = libevdev_new_from_fd(fd.get(), &raw); status < 0)
            return std::unexpected(std::error_code(-status, std::system_category()));
        Owned<libevdev, libevdev_free> device(raw);
        Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake)
            return std::unexpected(std::error_code(errno, std::system_category()));
        return std::make_unique<LinuxDevice>(std::move(fd), std::move(device), std::move(wake));
    }

private:
    std::string folder_;
};

} // namespace

std::shared_ptr<DeviceLayer> linux_input_devices(std::string folder)
{
    return std::make_shared<LinuxDevices>(std::move(folder));
}

} // namespace ov::hotkey::evdev
