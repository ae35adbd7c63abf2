#pragma once

// The virtual keyboard "Orvane Virtual Keyboard" in the kernel's uinput
// interface: keys written into it reach the compositor like those of a real
// keyboard. Closing its descriptor removes the device.

#include "platform/wayland/key_transport.hpp"

#include <linux/uinput.h>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ov::platform::wayland {

inline constexpr std::string_view kVirtualKeyboardName = "Orvane Virtual Keyboard";

// The system calls the device is made and driven with; the real ones by
// default, a recording stand-in in tests (there is no /dev/uinput there).
// Failures answer -1 with errno set.
class UinputSystem {
public:
    virtual ~UinputSystem() = default;
    virtual int open_device() = 0;                                     // /dev/uinput, read and write
    virtual int set_bit(int fd, unsigned long request, int value) = 0; // UI_SET_EVBIT, UI_SET_KEYBIT
    virtual int setup(int fd, const uinput_setup& setup) = 0;          // UI_DEV_SETUP
    virtual int create(int fd) = 0;                                    // UI_DEV_CREATE
    virtual ssize_t write(int fd, const void* bytes, std::size_t size) = 0;
    virtual void close(int fd) = 0;
    virtual void pause(std::chrono::milliseconds duration) = 0; // the settling after creation
};

std::shared_ptr<UinputSystem> real_uinput_system();

class UinputKeyboard final : public KeyTransport {
public:
    UinputKeyboard(std::shared_ptr<UinputSystem> system, int fd) : system_(std::move(system)), fd_(fd) {}
    ~UinputKeyboard() override;
    UinputKeyboard(const UinputKeyboard&) = delete;
    UinputKeyboard& operator=(const UinputKeyboard&) = delete;

    // One key record and its SYN_REPORT, each written whole.
    Result send_key(std::uint16_t code, std::int32_t pressed) override;

private:
    Result write_record(std::uint16_t type, std::uint16_t code, std::int32_t value);

    std::shared_ptr<UinputSystem> system_;
    int fd_;
};

class LockedUinput;

// The backend's one device, made on first success and kept.
class UinputSlot {
public:
    explicit UinputSlot(std::shared_ptr<UinputSystem> system = real_uinput_system()) : system_(std::move(system)) {}

private:
    friend class LockedUinput;
    friend std::expected<LockedUinput, std::string> open_uinput_keyboard(UinputSlot& slot);

    std::shared_ptr<UinputSystem> system_;
    std::mutex mutex_;
    std::optional<UinputKeyboard> keyboard_;
};

// The slot's device with the slot locked: one key sequence at a time.
class LockedUinput {
public:
    UinputKeyboard& keyboard() { return *slot_->keyboard_; }

private:
    friend std::expected<LockedUinput, std::string> open_uinput_keyboard(UinputSlot& slot);
    LockedUinput(std::unique_lock<std::mutex> lock, UinputSlot& slot) : lock_(std::move(lock)), slot_(&slot) {}

    std::unique_lock<std::mutex> lock_;
    UinputSlot* slot_;
};

// The slot's device, created when the slot is empty (600 ms before it is
// handed out); the failure text otherwise, the slot left empty.
std::expected<LockedUinput, std::string> open_uinput_keyboard(UinputSlot& slot);

} // namespace ov::platform::wayland
