#pragma once

// The tray's desktop in tests: a tray library whose indicator is a plain
// GObject that keeps what it is given, the images in the test's own folder,
// and a tray host that is there or not as the test says.

#include "app/tray/tray.hpp"

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace ov::app::tray::test {

// What the stand-in library was last given; one for the program, as the real library's own state.
struct FakeIndicator {
    GtkMenu* menu = nullptr;
    std::string image; // the path of the image shown
    int status = 0;
};

inline FakeIndicator& fake_indicator()
{
    static FakeIndicator indicator;
    return indicator;
}

inline TrayLibrary fake_tray_library()
{
    return {
        .name = "fake",
        .handle = {},
        .indicator_new = +[](const char*, const char* image, int) -> AppIndicator* {
            fake_indicator() = {.image = image};
            return G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
        },
        .set_status = +[](AppIndicator*, int status) { fake_indicator().status = status; },
        .set_menu = +[](AppIndicator*, GtkMenu* menu) { fake_indicator().menu = menu; },
        .set_icon_theme_path = +[](AppIndicator*, const char*) {},
        .set_icon_full = +[](AppIndicator*, const char* image, const char*) { fake_indicator().image = image; },
        .set_title = +[](AppIndicator*, const char*) {},
    };
}

inline TrayDesktop fake_tray_desktop(std::filesystem::path icon_folder, bool host_present)
{
    return {
        .load_library = [] { return std::optional(fake_tray_library()); },
        .icon_folder =
            [icon_folder = std::move(icon_folder)] {
                return std::expected<std::filesystem::path, std::error_code>(icon_folder);
            },
        .host_present = [host_present] { return host_present; },
    };
}

} // namespace ov::app::tray::test
