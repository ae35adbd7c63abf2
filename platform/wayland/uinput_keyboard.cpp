#include "platform/wayland/uinput_keyboard.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace ov::platform::wayland {

namespace {

class RealUinput final : public UinputSystem {
public:
    int open_device() override { return ::open("/dev/uinput", O_RDWR | O_CLOEXEC); }
    int set_bit(int fd, unsigned long request, int value) override { return ::ioctl(fd, request, value); }
    int setup(int fd, const uinput_setup& setup) override { return ::ioctl(fd, UI_DEV_SETUP, &setup); }
    int create(int fd) override { return ::ioctl(fd, UI_DEV_CREATE); }
    ssize_t write(int fd, const void* bytes, std::size_t size) override { return ::write(fd, bytes, size); }
    void close(int fd) override { ::close(fd); }
    void pause(std::chrono::milliseconds duration) override { sleep_monotonic(duration); }
};

std::string describe(int error)
{
    return fmt::format("{} (os error {})", std::strerror(error), error);
}

} // namespace

std::shared_ptr<UinputSystem> real_uinput_system()
{
    static const auto system = std::make_shared<RealUinput>();
    return system;
}

UinputKeyboard::~UinputKeyboard()
{
    system_->close(fd_);
}

KeyTransport::Result UinputKeyboard::write_record(std::uint16_t type, std::uint16_t code, std::int32_t value)
{
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    const auto* bytes = reinterpret_cast<const char*>(&event);
    std::size_t left = sizeof event;
    while (left > 0) {
        const ssize_t written = system_->write(fd_, bytes, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        if (written == 0)
            return std::unexpected(std::make_error_code(std::errc::io_error));
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    return {};
}

KeyTransport::Result UinputKeyboard::send_key(std::uint16_t code, std::int32_t pressed)
{
    if (auto key = write_record(EV_KEY, code, pressed == 1 ? 1 : 0); !key)
        return key;
    return write_record(EV_SYN, SYN_REPORT, 0);
}

std::expected<LockedUinput, std::string> open_uinput_keyboard(UinputSlot& slot)
{
    std::unique_lock lock(slot.mutex_);
    if (slot.keyboard_)
        return LockedUinput(std::move(lock), slot);
    UinputSystem& system = *slot.system_;
    const int fd = system.open_device();
    if (fd < 0)
        return std::unexpected(
            fmt::format("Failed to open /dev/uinput. Access denied or device missing. ({})", describe(errno)));
    const auto fail = [&] {
        const int error = errno;
        system.close(fd);
        return std::unexpected(fmt::format("Failed to create uinput device ({})", describe(error)));
    };
    if (system.set_bit(fd, UI_SET_EVBIT, EV_KEY) < 0)
        return fail();
    for (int code = 1; code <= 255; ++code)
        if (system.set_bit(fd, UI_SET_KEYBIT, code) < 0)
            return fail();
    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    setup.id.vendor = 0x1234;
    setup.id.product = 0x5678;
    setup.id.version = 1;
    std::memcpy(setup.name, kVirtualKeyboardName.data(), kVirtualKeyboardName.size());
    setup.ff_effects_max = 0;
    if (system.setup(fd, setup) < 0)
        return fail();
    if (system.create(fd) < 0)
        return fail();
    // The compositor needs time to take the new device up before its first key.
    system.pause(std::chrono::milliseconds(100));
    system.pause(std::chrono::milliseconds(500));
    slot.keyboard_.emplace(slot.system_, fd);
    return LockedUinput(std::move(lock), slot);
}

} // namespace ov::platform::wayland
