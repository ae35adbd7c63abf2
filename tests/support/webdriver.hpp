#pragma once

#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>

namespace ov::test {

// The entry of `extra` for a program that starts on a profile never used
// before. Without it the program starts as for someone who has used it: its
// page has the first-run stage seen and this version's release notes read.
inline const Environment kFreshProfile = {{"ORVANE_TEST_PAGE_STORAGE", "{}"}};

// `extra` with a profile used before, unless it already seeds the page's
// storage: the first-run stage seen (in the page's storage) and this version's
// release notes read (written into the rig's settings unless a test set them).
Environment returning_profile(const DesktopRig& rig, const Environment& extra = {});

// A W3C WebDriver session in which WebKitWebDriver starts `binary --automation`
// in the rig's session and drives its windows.
class WebDriver {
public:
    // `extra` is added to the environment the program starts with.
    WebDriver(const DesktopRig& rig, const std::string& binary, const Environment& extra = {});
    ~WebDriver();

    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // One command of the session; throws on a WebDriver error.
    nlohmann::json command(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nlohmann::json::object());
    std::string element(const std::string& css);
    std::string text_of(const std::string& css);
    nlohmann::json run_async(const std::string& script);
    // A named command through the page's bridge: {"value": reply} or {"error": text}.
    nlohmann::json call_command(const std::string& name, const nlohmann::json& args = nlohmann::json::object());
    // A synchronous script; its `return` value comes back.
    nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());

    void click(const std::string& css);
    void type(const std::string& css, const std::string& text);
    // Polls until an element matches; false when none did in time.
    bool wait_for(const std::string& css, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The computed value of a CSS property (custom properties too) of the first match.
    std::string computed_style(const std::string& css, const std::string& property);
    // Writes a PNG of the window's page. (Element screenshots never answer
    // under Xvfb with this driver, so there is no such helper.)
    void screenshot(const std::filesystem::path& png);

private:
    nlohmann::json send(const std::string& method, const std::string& path, const nlohmann::json& body);

    int port_;
    ChildProcess driver_;
    std::filesystem::path log_;
    httplib::Client http_;
    std::string session_;
};

} // namespace ov::test
