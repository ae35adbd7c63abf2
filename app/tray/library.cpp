/*
 * Looks the tray library up at run time by trying file names in order and keeping the first that
 * offers every function the icon calls; the result bundles those function pointers with the handle
 * they came from, or is empty when no name will do.
 */
#include "app/tray/library.hpp"

#include <dlfcn.h>

namespace ov::app::tray {

namespace {

// The plain .so names are reached when neither versioned name gave a complete library.
constexpr const char* kNames[] = {
    "libayatana-appindicator3.so.1",
    "libappindicator3.so.1",
    "libayatana-appindicator3.so",
    "libappindicator3.so",
};

template <typename Function>
bool resolve(void* handle, const char* symbol, Function& out)
{
    out = reinterpret_cast<Function>(::dlsym(handle, symbol));
    return out != nullptr;
}

} // namespace

std::span<const char* const> tray_library_names()
{
    return kNames;
}

std::optional<TrayLibrary> load_tray_library(std::span<const char* const> names)
{
    for (const char* name : names) {
        // Never unloaded: the library registers GObject types, which outlive any handle to it.
        void* raw = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
        if (!raw)
            continue;
        // Owns the handle from here on, so a candidate rejected below is closed when it goes out
        // of scope.
        TrayLibrary library{.name = name, .handle = std::shared_ptr<void>(raw, ::dlclose)};
        // Both libraries export the same names.
        const bool complete = resolve(raw, "app_indicator_new", library.indicator_new) &&
                              resolve(raw, "app_indicator_set_status", library.set_status) &&
                              resolve(raw, "app_indicator_set_menu", library.set_menu) &&
                              resolve(raw, "app_indicator_set_icon_theme_path", library.set_icon_theme_path) &&
                              resolve(raw, "app_indicator_set_icon_full", library.set_icon_full) &&
                              resolve(raw, "app_indicator_set_title", library.set_title);
        // One missing symbol rejects the whole candidate, so a returned library has no null
        // function pointer.
        if (complete)
            return library;
    }
    return std::nullopt;
}

} // namespace ov::app::tray
