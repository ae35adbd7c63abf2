#pragma once

// Real web views under Xvfb with a private session bus, driven from the test's
// main thread by pumping the GLib loop until what the test waits for holds.

#include "support/desktop_rig.hpp"
#include "webview/framework.hpp"

#include <asio/thread_pool.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace ov::webview::test {

using namespace std::chrono_literals;

// One desktop for the whole test program: GTK can open only one display.
class PageDesktop {
public:
    static PageDesktop& get();
    ov::test::DesktopRig& rig() { return rig_; }

private:
    PageDesktop();
    ov::test::DesktopRig rig_;
    ov::test::ScopedEnv env_;
};

// Runs the main loop until `ready` holds or `timeout` passes.
bool pump_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout = 20s);

class PageFixture {
public:
    explicit PageFixture(PageAccessRules rules, const AssetProvider* assets = nullptr, bool automation = false);
    ~PageFixture();

    Framework& framework() { return *framework_; }
    // Opens a window and waits until its page has finished loading.
    Window* open(const std::string& label, const std::string& page = "index.html");
    bool wait_loaded(const std::string& label);
    // Runs `body` as an async function in the window's page and gives its result as JSON.
    Json js(Window* window, const std::string& body);

    std::vector<std::pair<std::string, std::string>> refused_navigations;

private:
    asio::thread_pool pool_{2};
    std::unique_ptr<Framework> framework_;
    std::multiset<std::string> finished_;
};

} // namespace ov::webview::test
