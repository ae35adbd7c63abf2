#include "platform/wayland/modifier_wait.hpp"
#include "core/base/error.hpp"

#include "core/base/fd.hpp"
#include "core/log/log.hpp"
#include "platform/wayland/key_transport.hpp"
#include "platform/wayland/uinput_keyboard.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>

#include <array>
#include <cstring>
#include <string>
#include <system_error>

namespace ov::platform::wayland {

namespace fs = std::filesystem;

namespace {

constexpr std::array<int, 8> kModifierKeys{KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTSHIFT, KEY_RIGHTSHIFT,
                                           KEY_LEFTALT,  KEY_RIGHTALT,  KEY_LEFTMETA,  KEY_RIGHTMETA};

using KeyBits = std::array<unsigned char, KEY_MAX / 8 + 1>;

bool any_modifier(const KeyBits& bits)
{
    for (const int key : kModifierKeys)
        if (bits[static_cast<std::size_t>(key / 8)] & (1u << (key % 8)))
            return true;
    return false;
}

class EvdevKeyboard final : public WatchedKeyboard {
public:
    explicit EvdevKeyboard(Fd fd) : fd_(std::move(fd)) {}

    bool modifier_down() override
    {
        KeyBits state{};
        if (::ioctl(fd_.get(), EVIOCGKEY(state.size()), state.data()) < 0)
            return false;
        return any_modifier(state);
    }

private:
    Fd fd_;
};

class EvdevSource final : public ModifierSource {
public:
    explicit EvdevSource(fs::path folder) : folder_(std::move(folder)) {}

    std::vector<std::unique_ptr<WatchedKeyboard>> open_keyboards() override
    {
        std::vector<std::unique_ptr<WatchedKeyboard>> keyboards;
        std::error_code error;
        for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
            if (!it->path().filename().string().starts_with("event"))
                continue;
            // Reading the key state needs no more than read access.
            Fd fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
            if (!fd)
                continue;
            std::array<char, 256> name{};
            if (::ioctl(fd.get(), EVIOCGNAME(name.size() - 1), name.data()) >= 0 &&
                std::string_view(name.data()) == kVirtualKeyboardName)
                continue;
            KeyBits supported{};
            if (::ioctl(fd.get(), EVIOCGBIT(EV_KEY, supported.size()), supported.data()) < 0 ||
                !any_modifier(supported))
                continue;
            keyboards.push_back(std::make_unique<EvdevKeyboard>(std::move(fd)));
        }
        return keyboards;
    }

    void pause(std::chrono::milliseconds duration) override { sleep_monotonic(duration); }

private:
    fs::path folder_;
};

bool any_down(std::vector<std::unique_ptr<WatchedKeyboard>>& keyboards)
{
    bool down = false;
    for (auto& keyboard : keyboards)
        down = keyboard->modifier_down() || down;
    return down;
}

} // namespace

std::unique_ptr<ModifierSource> evdev_modifier_source(fs::path folder)
{
    return std::make_unique<EvdevSource>(std::move(folder));
}

void wait_modifiers_released(ModifierSource& source, std::chrono::milliseconds limit)
{
    static const auto log = ov::log::get("ov_platform::linux::uinput");
    auto keyboards = source.open_keyboards();
    if (keyboards.empty())
        return;
    const auto started = std::chrono::steady_clock::now();
    while (true) {
        if (std::chrono::steady_clock::now() - started >= limit) {
            log->warn("[Wayland] Modifier keys still held after {} ms; inserting anyway [{}]", limit.count(),
                      ov::Code::Plt01);
            return;
        }
        if (!any_down(keyboards)) {
            source.pause(std::chrono::milliseconds(10));
            if (!any_down(keyboards))
                return;
        }
        source.pause(std::chrono::milliseconds(20));
    }
}

} // namespace ov::platform::wayland
