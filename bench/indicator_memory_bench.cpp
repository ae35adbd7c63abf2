// Memory of Orvane with both of its windows loaded (the main window and the
// recording indicator), beside one bare WebKitGTK window, in one private
// desktop session. Each figure is the proportional set size (PSS) of the
// whole process tree: the program and every web, network and helper process
// it started.
//
//   indicator_memory_bench [samples]
//
// The bare window is this program itself, started again as
// `indicator_memory_bench --bare-window`: one GtkWindow with one WebKitWebView
// showing a one-line page, nothing else.

#include "core/base/owned.hpp"
#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int bare_window()
{
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             std::printf("bare window loaded\n");
                             std::fflush(stdout);
                         }
                     }),
                     nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>bare</p>", nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

struct ProcessInfo {
    pid_t parent = 0;
    std::string name;
};

std::map<pid_t, ProcessInfo> processes()
{
    std::map<pid_t, ProcessInfo> all;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename();
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        ProcessInfo info{.name = line.substr(open + 1, close - open - 1)};
        rest >> state >> info.parent;
        all.emplace(static_cast<pid_t>(std::stol(id)), info);
    }
    return all;
}

// `root` and everything below it.
std::vector<pid_t> tree(pid_t root)
{
    const auto all = processes();
    std::vector<pid_t> members{root};
    for (std::size_t i = 0; i < members.size(); ++i)
        for (const auto& [pid, info] : all)
            if (info.parent == members[i])
                members.push_back(pid);
    return members;
}

long pss_kib(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (rollup >> key) {
        if (key == "Pss:") {
            rollup >> value;
            return value;
        }
        rollup.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

struct TreeMemory {
    long pss_kib = 0;
    int processes = 0;
    int web_processes = 0;
};

TreeMemory measure(pid_t root)
{
    TreeMemory memory;
    const auto all = processes();
    for (const pid_t pid : tree(root)) {
        memory.pss_kib += pss_kib(pid);
        ++memory.processes;
        if (const auto found = all.find(pid); found != all.end() && found->second.name.starts_with("WebKitWebProces"))
            ++memory.web_processes;
    }
    return memory;
}

// The median of `samples` measurements a little apart, once the tree has settled.
TreeMemory settled(pid_t root, int samples)
{
    std::vector<TreeMemory> taken;
    for (int i = 0; i < samples; ++i) {
        ov::test::wait_until([] { return false; }, 500ms, 500ms);
        taken.push_back(measure(root));
    }
    std::ranges::sort(taken, {}, &TreeMemory::pss_kib);
    return taken[taken.size() / 2];
}

// The indicator window exists and its warm-up has put it away again.
bool indicator_warmed_up(const std::string& display)
{
    ov::Owned<xcb_connection_t, xcb_disconnect> conn(xcb_connect(display.c_str(), nullptr));
    if (xcb_connection_has_error(conn.get()))
        return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn.get())).data;
    ov::Owned<xcb_query_tree_reply_t, std::free> top(
        xcb_query_tree_reply(conn.get(), xcb_query_tree(conn.get(), screen->root), nullptr));
    if (!top)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(top.get());
    for (int i = 0; i < xcb_query_tree_children_length(top.get()); ++i) {
        ov::Owned<xcb_get_property_reply_t, std::free> name(xcb_get_property_reply(
            conn.get(),
            xcb_get_property(conn.get(), 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr));
        if (!name ||
            std::string(static_cast<const char*>(xcb_get_property_value(name.get())),
                        static_cast<std::size_t>(xcb_get_property_value_length(name.get()))) != "Recording Indicator")
            continue;
        ov::Owned<xcb_get_window_attributes_reply_t, std::free> attributes(
            xcb_get_window_attributes_reply(conn.get(), xcb_get_window_attributes(conn.get(), children[i]), nullptr));
        return attributes && attributes->map_state != XCB_MAP_STATE_VIEWABLE;
    }
    return false;
}

void report(const char* what, const TreeMemory& memory)
{
    std::printf("%-44s PSS %8.1f MiB  processes %2d  web processes %d\n", what, memory.pss_kib / 1024.0,
                memory.processes, memory.web_processes);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--bare-window")
        return bare_window();
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    ov::test::DesktopRig rig({.display = true});
    const auto env = ov::test::merged(rig.environment(), ov::test::web_engine_environment());

    TreeMemory bare;
    {
        const auto out = rig.root() / "bare.out";
        ov::test::ChildProcess peer(
            {.argv = {fs::read_symlink("/proc/self/exe").string(), "--bare-window"}, .env = env, .log_file = out});
        if (!ov::test::wait_until(
                [&] { return ov::test::read_file(out).find("bare window loaded") != std::string::npos; }, 60s, 50ms)) {
            std::fprintf(stderr, "the bare window did not load\n");
            return 1;
        }
        bare = settled(peer.pid(), samples);
    }

    TreeMemory orvane;
    {
        const auto log = rig.config_home() / "orvane" / "diagnostics.log";
        auto with_window = env;
        with_window["ORVANE_FORCE_SHOW"] = "1";
        ov::test::ChildProcess program(
            {.argv = {ORVANE_EXECUTABLE}, .env = with_window, .log_file = rig.root() / "orvane.out"});
        const bool loaded = ov::test::wait_until(
            [&] {
                return ov::test::read_file(log).find("Main window loaded") != std::string::npos &&
                       indicator_warmed_up(rig.display().display());
            },
            90s, 100ms);
        if (!loaded) {
            std::fprintf(stderr, "Orvane did not load both windows:\n%s\n", ov::test::read_file(log).c_str());
            return 1;
        }
        orvane = settled(program.pid(), samples);
    }

    report("one bare WebKitGTK window", bare);
    report("Orvane, main window and indicator loaded", orvane);
    std::printf("%-44s     %8.1f MiB\n", "difference", (orvane.pss_kib - bare.pss_kib) / 1024.0);
    return 0;
}
