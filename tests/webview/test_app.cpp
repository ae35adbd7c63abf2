// webview-test-app: a small application on the framework with the real
// pages, for the single-instance and WebDriver tests. It is also the pages'
// harness: a test scripts command replies and events through its harness_*
// commands, so pages can be driven before their native side exists.
//
//   webview-test-app [--automation] [args...]
// A later launch's arguments and working directory are printed as
// "second-instance: <JSON array> cwd=<dir>"; "--exit-with N" among them ends
// the first instance with exit code N, except 9, which the application refuses.

#include "ov_ui_pages.hpp"
#include "webview/application.hpp"
#include "webview/asset_table.hpp"
#include "webview/clipboard.hpp"
#include "webview/content_policy.hpp"
#include "webview/main_thread.hpp"
#include "webview/page_storage_seed.hpp"

#include <asio/thread_pool.hpp>
#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace ov::webview;

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Each page's commands, as it sends them, in `window.__orvaneSentCommands` ({name, args}).
constexpr const char* kSentCommandsScript = R"js((() => {
  const channel = window.webkit?.messageHandlers?.orvane;
  if (!channel) return;
  const sent = [];
  Object.defineProperty(window, "__orvaneSentCommands", { value: sent });
  const send = channel.postMessage.bind(channel);
  channel.postMessage = (message) => {
    const { name, args } = JSON.parse(message);
    sent.push({ name, args });
    return send(message);
  };
})();)js";

// The page's storage seeded from ORVANE_TEST_PAGE_STORAGE first, as in the program's test build.
std::string seeded(const char* script)
{
    const char* seed = std::getenv("ORVANE_TEST_PAGE_STORAGE");
    return (seed ? ov::webview::page_storage_seed_script(seed) : std::string()) + script;
}

// As the program grants them: only whether a page's own window is shown.
ov::webview::PageAccessRules rules()
{
    PageAccessRules rules;
    rules.grant(std::string(kWindowIsVisibleOperation), {"main", "indicator"});
    return rules;
}

// The pages' files, with the path of each one served kept in order; a withheld
// file is answered as a missing one.
class ServedFiles final : public AssetProvider {
public:
    explicit ServedFiles(const AssetProvider& files) : files_(files) {}

    std::optional<Bytes> get(std::string_view path) const override
    {
        const std::lock_guard lock(mutex_);
        if (std::ranges::find(withheld_, path) != withheld_.end())
            return std::nullopt;
        auto found = files_.get(path);
        if (found)
            served_.emplace_back(path);
        return found;
    }
    std::span<const AssetRow> list() const override { return files_.list(); }
    std::vector<std::string> document_hashes(std::string_view path) const override
    {
        return files_.document_hashes(path);
    }
    // The paths served since the last call.
    std::vector<std::string> take()
    {
        const std::lock_guard lock(mutex_);
        return std::exchange(served_, {});
    }
    void withhold(const std::string& path, bool withheld)
    {
        const std::lock_guard lock(mutex_);
        std::erase(withheld_, path);
        if (withheld)
            withheld_.push_back(path);
    }

private:
    const AssetProvider& files_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> served_;
    std::vector<std::string> withheld_;
};

// harness_reply {command, reply} or {command, error}: that command answers so from now on.
// harness_emit {event, payload, window?}: emits the event to one window, or to all.
// harness_appearance {dark}: the colour-scheme preference the web views report.
// harness_clipboard: the desktop clipboard's text, or null.
// harness_served_files: the paths of the pages' files served since the last call, in order.
// harness_withhold_file {path, withheld}: that file ("/build/...") is missing, or back.
void add_harness(Framework& framework, ServedFiles& served)
{
    auto& commands = framework.commands();
    commands.add_sync("harness_reply", [&commands](const CommandRequest& r) -> CommandResult {
        const auto name = r.args.value("command", std::string());
        if (name.empty() || name.starts_with("harness_"))
            return std::unexpected(std::string("harness_reply needs the name of a page command"));
        const bool fails = r.args.contains("error");
        const Json answer = fails ? r.args["error"] : r.args.value("reply", Json());
        commands.add_sync(name, [fails, answer](const CommandRequest&) -> CommandResult {
            if (fails)
                return std::unexpected(answer.is_string() ? answer.get<std::string>() : answer.dump());
            return answer;
        });
        return nullptr;
    });
    commands.add_sync("harness_emit", [&framework](const CommandRequest& r) -> CommandResult {
        const auto event = r.args.value("event", std::string());
        const Json payload = r.args.value("payload", Json());
        const auto sent = r.args.contains("window")
                              ? framework.emit(r.args["window"].get<std::string>(), event, payload)
                              : framework.emit_all(event, payload);
        if (!sent)
            return std::unexpected(sent.error());
        return nullptr;
    });
    commands.add_sync("harness_appearance", [](const CommandRequest& r) -> CommandResult {
        const gboolean dark = r.args.value("dark", false) ? TRUE : FALSE;
        run_on_main([dark] {
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
        });
        return nullptr;
    });
    commands.add_sync("harness_clipboard", [](const CommandRequest&) -> CommandResult {
        const auto text = Clipboard().text();
        return text ? Json(*text) : Json();
    });
    commands.add_sync("harness_withhold_file", [&served](const CommandRequest& r) -> CommandResult {
        served.withhold(r.args.value("path", std::string()), r.args.value("withheld", true));
        return nullptr;
    });
    commands.add_sync("harness_served_files",
                      [&served](const CommandRequest&) -> CommandResult { return Json(served.take()); });
}

} // namespace

int main(int argc, char** argv)
{
    asio::thread_pool pool(2);
    Application app("com.orvane.webview.TestApp");
    ServedFiles served(ov::ui::pages());

    app.on_setup = [&](Application& self, const std::vector<std::string>& args) {
        const bool automation = std::ranges::find(args, "--automation") != args.end();
        const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / "orvane-test-app";
        auto& framework = self.create_framework({
            .app_name = "Orvane test app",
            .app_version = "0.1.0",
            .data_dir = data / "webview",
            .cache_dir = std::filesystem::path(g_get_user_cache_dir()) / "orvane-test-app",
            .assets = &served,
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
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            (void)framework.emit("indicator", "visual-state",
                                 Json{{"kind", "recording"},
                                      {"sessionId", "harness-session"},
                                      {"startedAt", static_cast<double>(now.count())}});
            return nullptr;
        });
        add_harness(framework, served);
        commands.add_sync("quit_app", [&self](const CommandRequest&) -> CommandResult {
            self.request_exit(0);
            return nullptr;
        });
        framework.on_close_requested = [&self](const std::string& label) {
            if (label == "main")
                self.request_exit(0);
            return false;
        };
        auto main_window = framework.create_window({.label = "main",
                                                    .title = "Orvane",
                                                    .page = "index.html",
                                                    .width = 960,
                                                    .height = 700,
                                                    .start_script = seeded(kSentCommandsScript)});
        auto indicator = framework.create_window(
            {.label = "indicator",
             .title = "Recording Indicator",
             .page = "recording-indicator-canvas.html",
             .width = 340,
             .height = 120,
             .decorated = false,
             .start_script = std::string("window.__ovX11Indicator = true;\n") + kSentCommandsScript});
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
