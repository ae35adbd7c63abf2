// Binds one hotkey through the desktop route the environment offers, says
// "bound" (or "not bound") on its output, and waits to be killed: a test
// kills it with SIGKILL to see that its guards still unbind.

#include "hotkey/desktop/probe.hpp"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s HOTKEY\n", argv[0]);
        return 2;
    }
    auto accelerator = ov::hotkey::parse_accelerator(argv[1]);
    auto desktop = ov::hotkey::desktop::probe_wayland_shortcuts(ov::hotkey::HotkeyBackendKind::Evdev, {});
    const bool bound = accelerator && desktop && desktop->bind(1, *accelerator);
    std::printf("%s\n", bound ? "bound" : "not bound");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
