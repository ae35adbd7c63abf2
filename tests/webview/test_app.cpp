// webview-test-app: a small application on the framework with the real
// placeholder pages, for the single-instance and WebDriver tests.
//
//   webview-test-app [--automation] [args...]
// A later launch's arguments and working directory are printed as
// "second-instance: <JSON array> cwd=<dir>"; "--exit-with N" among them ends
// the first instance with exit code N, except 9, which the application refuses.

#include "ov_ui_pages.hpp"
#include "webview/application.hpp"
#include "webview/content_policy.hpp"

#include <asio/thread_pool.hpp>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace ov::webview;

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

ov::webview::PageAccessRules rules()
{
    return PageAccessRules{};
}

} // namespace

int main(int argc, char** argv)
{
    asio::thread_pool pool(2);
    Application app("com.orvane.webview.TestApp");

    app.on_setup = [&](Application& self, const std::vector<std::string>& args) {
        const bool automation = std::ranges::find(args, "--automation") != args.end();
        const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / "orvane-test-app";
        auto& framework = self.create_framework({
            .app_name = "Orvane test app",
            .app_version = "0.1.0",
            .data_dir = data / "webview",
            .cache_dir = std::filesystem::path(g_get_user_cache_dir()) / "orvane-test-app",
            .assets = &ov::ui::pages(),
            .content_policy = compose_content_policy("https://api.orvane.invalid"),
            .access_rules = rules(),
            .executor = pool.get_executor(),
            .automation = automation,
            .console_to_stdout = true,
        });
        auto& commands = framework.commands();
        commands.add_sync("get_app_version", [](const CommandRequest&) -> CommandResult { return "0.1.0"; });
        commands.add_sync("bridge_echo", [](const CommandRequest& r) -> CommandResult { return r.args; });
        commands.add_sync("renderer_ready", [](const CommandRequest&) -> CommandResult {
            say("renderer-ready");
            return nullptr;
        });
        commands.add_sync("indicator_ready", [&framework](const CommandRequest&) -> CommandResult {
            say("indicator-ready");
            (void)framework.emit("indicator", "visual-state", "recording");
            return nullptr;
        });
        commands.add_sync("quit_app", [&self](const CommandRequest&) -> CommandResult {
            self.request_exit(0);
            return nullptr;
        });
        framework.on_close_requested = [&self](const std::string& label) {
            if (label == "main")
                self.request_exit(0);
            return false;
        };
        auto main_window = framework.create_window(
            {.label = "main", .title = "Orvane", .page = "index.html", .width = 960, .height = 700});
        auto indicator = framework.create_window({.label = "indicator",
                                                  .title = "Orvane indicator",
                                                  .page = "recording-indicator-canvas.html",
                                                  .width = 240,
                                                  .height = 60,
                                                  .decorated = false});
        if (!main_window || !indicator) {
            say("windows could not be made");
            self.exit_now(1);
            return;
        }
        say("ready");
    };
    app.on_exit_requested = [](int code) {
        if (code != 9)
            return true;
        say("exit-prevented");
        return false;
    };
    app.on_second_instance = [&](const std::vector<std::string>& args, const std::string& cwd) {
        say("second-instance: " + Json(args).dump() + " cwd=" + cwd);
        if (const auto at = std::ranges::find(args, "--exit-with"); at != args.end() && std::next(at) != args.end())
            app.request_exit(std::atoi(std::next(at)->c_str()));
    };
    const int code = app.run(argc, argv);
    pool.join();
    return code;
}
