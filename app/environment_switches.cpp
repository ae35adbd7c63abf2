#include "app/environment_switches.hpp"

#include "core/recording/hooks.hpp"
#include "core/text/utf8.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ov::app {

namespace {

constexpr std::string_view kDarkSuffix = ":dark";
constexpr const char* kNvidiaDriverFile = "/proc/driver/nvidia/version";

std::optional<std::string> utf8_value(const StartEnvironment& env, std::string_view name)
{
    auto value = env.get(name);
    if (!value || !ov::text::is_valid_utf8(*value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::string> ProcessStartEnvironment::get(std::string_view name) const
{
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void ProcessStartEnvironment::set(std::string_view name, std::string_view value)
{
    const std::string key(name);
    const std::string text(value);
    if (::setenv(key.c_str(), text.c_str(), 1) != 0) {
        std::fprintf(stderr, "cannot set %s=%s: %s\n", key.c_str(), text.c_str(), std::strerror(errno));
        std::exit(1);
    }
}

void ProcessStartEnvironment::set_for_engine(std::string_view name, std::string_view value)
{
    set(name, value);
    ov::core::recording::withhold_from_children(std::string(name));
}

bool ProcessStartEnvironment::file_exists(const std::filesystem::path& path) const
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

ov::platform::SessionInfo ProcessStartEnvironment::detect_session() const
{
    return ov::platform::detect_session();
}

StartDecision prepare_environment(StartEnvironment& env)
{
    if (utf8_value(env, "APPIMAGE_EXIT_AFTER_INSTALL") == "true")
        return StartDecision::ExitAtOnce;

    // An empty GDK_BACKEND is the user's choice too: only an absent one is filled in.
    if (!env.get("GDK_BACKEND")) {
        const auto session = env.detect_session();
        if (session.is_wayland && !session.native_wayland_ui)
            env.set("GDK_BACKEND", "x11");
    }

    if (!env.get("WEBKIT_DISABLE_DMABUF_RENDERER") && !env.get("WEBKIT_DMABUF_RENDERER_FORCE_SHM") &&
        env.file_exists(kNvidiaDriverFile)) {
        env.set("WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1");
        if (!env.get("WEBKIT_FORCE_DMABUF_RENDERER"))
            env.set("WEBKIT_FORCE_DMABUF_RENDERER", "1");
    }

    // The web engine's memory-pressure watch polls all day: the program every 5 s
    // (its system memory figures, read a byte at a time), each page process every
    // 30 s (its whole memory map). For two small pages of our own that give back
    // what a dictation freed, that is the largest cost of a program at rest.
    if (!env.get("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"))
        env.set_for_engine("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");

    // The web views paint their pages on the CPU; without this the program itself would
    // still make a GL context (and, where GL runs in software, a thread per core) to show
    // composited frames that never come.
    if (!env.get("WEBKIT_DISABLE_COMPOSITING_MODE"))
        env.set_for_engine("WEBKIT_DISABLE_COMPOSITING_MODE", "1");

    // Our pages are a few small documents of our own, idle nearly all day: the
    // script compilers' code and the engine's own allocator (which keeps what it
    // frees in pools of its own, out of reach of the page process's trim after a
    // take) hold several MiB each for no speed a user could notice. Without them the
    // pages run interpreted and allocate from the C library.
    if (!env.get("JSC_useJIT"))
        env.set_for_engine("JSC_useJIT", "false");
    if (!env.get("Malloc"))
        env.set_for_engine("Malloc", "1");

    if (auto theme = utf8_value(env, "GTK_THEME"); theme && theme->ends_with(kDarkSuffix))
        env.set("GTK_THEME", theme->substr(0, theme->size() - kDarkSuffix.size()));

    return StartDecision::Continue;
}

} // namespace ov::app
