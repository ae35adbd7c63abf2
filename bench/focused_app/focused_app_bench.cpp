// The focused application on the dictation-start path, and the desktop-entry
// index build, each beside a peer in the same run:
// - the X11 query (worker thread, GetInputFocus and five property reads, the
//   executable link) against one bare GetInputFocus round trip on the caller's
//   own connection, the floor of any X11 answer;
// - the index over 2000 desktop files against GLib's GKeyFile reading the
//   same three keys of the same files.
//
//     build/bench/focused_app/focused_app_bench --benchmark_repetitions=9

#include "core/base/owned.hpp"
#include "platform/focused_app/desktop_entries.hpp"
#include "platform/focused_app/x11_focus.hpp"

#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;
namespace focused_app = ov::platform::focused_app;

constexpr int kEntries = 2000;

struct X11Desktop {
    ov::test::TempDir logs;
    ov::test::Xvfb xvfb{logs.path()};
    ov::Owned<xcb_connection_t, xcb_disconnect> peer{xcb_connect(xvfb.display().c_str(), nullptr)};

    X11Desktop()
    {
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(peer.get())).data;
        const xcb_window_t window = xcb_generate_id(peer.get());
        xcb_create_window(peer.get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(peer.get(), window);
        constexpr std::string_view kClass("navigator\0Firefox\0", 18);
        xcb_change_property(peer.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            kClass.size(), kClass.data());
        xcb_change_property(peer.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 7,
                            "Mozilla");
        xcb_set_input_focus(peer.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(peer.get(), xcb_get_input_focus(peer.get()), nullptr));
    }
};

X11Desktop& x11_desktop()
{
    static X11Desktop desktop;
    return desktop;
}

void BM_X11FocusedAppQuery(benchmark::State& state)
{
    auto& desktop = x11_desktop();
    focused_app::X11FocusSource source(
        {.display = [&] { return std::optional(desktop.xvfb.display()); },
         .lookup = [](std::string_view, std::span<const std::string>) { return std::optional<std::string>(); }});
    for (auto _ : state) {
        auto app = source.query();
        if (!app)
            state.SkipWithError("no focused application");
        benchmark::DoNotOptimize(app);
    }
}
BENCHMARK(BM_X11FocusedAppQuery)->Unit(benchmark::kMicrosecond);

void BM_X11BareInputFocusRoundTrip(benchmark::State& state)
{
    auto& desktop = x11_desktop();
    ov::Owned<xcb_connection_t, xcb_disconnect> connection(xcb_connect(desktop.xvfb.display().c_str(), nullptr));
    for (auto _ : state)
        std::free(xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
}
BENCHMARK(BM_X11BareInputFocusRoundTrip)->Unit(benchmark::kMicrosecond);

struct EntryFolder {
    ov::test::TempDir dir{"orvane-bench-entries"};
    std::vector<fs::path> files;

    EntryFolder()
    {
        for (int i = 0; i < kEntries; ++i) {
            const fs::path file = dir.path() / ("org.example.App" + std::to_string(i) + ".desktop");
            std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=Application " << i
                                << "\nName[de]=Anwendung " << i << "\nComment=One of many\nExec=env LANG=C /usr/bin/app"
                                << i << " %U\nIcon=app\nStartupWMClass=App" << i
                                << "\nCategories=Utility;\n\n[Desktop Action New]\nName=New window\nExec=app" << i
                                << " --new\n";
            files.push_back(file);
        }
    }
};

EntryFolder& entry_folder()
{
    static EntryFolder folder;
    return folder;
}

void BM_DesktopEntryIndexBuild(benchmark::State& state)
{
    const std::vector<fs::path> folders{entry_folder().dir.path()};
    for (auto _ : state) {
        auto index = focused_app::scan_desktop_entries(folders);
        benchmark::DoNotOptimize(index);
    }
    state.counters["files"] = kEntries;
}
BENCHMARK(BM_DesktopEntryIndexBuild)->Unit(benchmark::kMillisecond);

void BM_GKeyFileReadsOfTheSameFiles(benchmark::State& state)
{
    const auto& files = entry_folder().files;
    for (auto _ : state) {
        std::size_t names = 0;
        for (const auto& file : files) {
            ov::Owned<GKeyFile, g_key_file_free> keys(g_key_file_new());
            if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr))
                continue;
            for (const char* key : {"Name", "Exec", "StartupWMClass"}) {
                ov::Owned<gchar, g_free> value(g_key_file_get_string(keys.get(), "Desktop Entry", key, nullptr));
                names += value != nullptr;
            }
        }
        benchmark::DoNotOptimize(names);
    }
    state.counters["files"] = kEntries;
}
BENCHMARK(BM_GKeyFileReadsOfTheSameFiles)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
