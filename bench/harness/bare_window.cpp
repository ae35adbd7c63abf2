#include "harness/bare_window.hpp"

#include "support/files.hpp"
#include "support/wait.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace ov::bench {

int run_bare_window(int argc, char** argv)
{
    BareWindowSize size;
    if (argc > 2)
        std::sscanf(argv[2], "%dx%d", &size.width, &size.height);
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), size.width, size.height);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             std::printf("%s\n", kBareWindowLoaded.data());
                             std::fflush(stdout);
                         }
                     }),
                     nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>bare</p>", nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

ov::test::ChildProcess start_bare_window(const ov::test::DesktopRig& rig, const std::filesystem::path& out,
                                         BareWindowSize size)
{
    return ov::test::ChildProcess(
        {.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), std::string(kBareWindowFlag),
                  std::to_string(size.width) + "x" + std::to_string(size.height)},
         .env = ov::test::merged(rig.environment(), ov::test::web_engine_environment()),
         .log_file = out});
}

bool bare_window_loaded(const std::filesystem::path& out, std::chrono::milliseconds timeout,
                        std::chrono::milliseconds interval)
{
    return ov::test::wait_until([&] { return ov::test::read_file(out).find(kBareWindowLoaded) != std::string::npos; },
                                timeout, interval);
}

} // namespace ov::bench
