#pragma once

// The peer of the benchmarks that run the whole program: one GtkWindow with
// one WebKitWebView showing a one-line page, nothing else. A benchmark runs
// itself again with `kBareWindowFlag` to get one, in the same session as the
// program it is measured beside.

#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"

#include <chrono>
#include <filesystem>
#include <string_view>

namespace ov::bench {

inline constexpr std::string_view kBareWindowFlag = "--bare-window";
// Printed by the bare window once its page has finished loading.
inline constexpr std::string_view kBareWindowLoaded = "bare window loaded";

// The window's size; 800x600 unless a benchmark asks for another.
struct BareWindowSize {
    int width = 800;
    int height = 600;
};

// The body of `<benchmark> --bare-window [WIDTHxHEIGHT]`; runs the GTK main loop until killed.
int run_bare_window(int argc, char** argv);

// Starts this executable as the bare window in the rig's session; its output goes to `out`.
ov::test::ChildProcess start_bare_window(const ov::test::DesktopRig& rig, const std::filesystem::path& out,
                                         BareWindowSize size = {});

// Waits until the bare window writing to `out` has loaded its page.
bool bare_window_loaded(const std::filesystem::path& out, std::chrono::milliseconds timeout,
                        std::chrono::milliseconds interval = std::chrono::milliseconds(10));

} // namespace ov::bench
