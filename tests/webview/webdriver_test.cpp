#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/wait.hpp"

#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::test {
namespace {

using nlohmann::json;

int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A W3C WebDriver session with WebKitWebDriver driving the test application.
class Driver {
public:
    Driver(const DesktopRig& rig, const std::string& binary)
        : port_(free_port()),
          driver_({.argv = {*find_program("WebKitWebDriver"), "--port=" + std::to_string(port_)},
                   .env = merged(rig.environment(), {{"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
                                                     {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                                     {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                                     {"GDK_BACKEND", "x11"},
                                                     {"NO_AT_BRIDGE", "1"}}),
                   .log_file = rig.root() / "webdriver.log"}),
          http_("127.0.0.1", port_)
    {
        http_.set_read_timeout(60, 0);
        if (!wait_until([&] { return static_cast<bool>(http_.Get("/status")); }, 20s))
            throw std::runtime_error("WebKitWebDriver did not start: " + tail_of(rig.root() / "webdriver.log"));
        const json capabilities = {
            {"capabilities",
             {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", {"--automation"}}}}}}}}};
        session_ = send("POST", "/session", capabilities).at("sessionId").get<std::string>();
    }
    ~Driver()
    {
        if (!session_.empty())
            http_.Delete("/session/" + session_);
    }

    // One command of the session; throws on a WebDriver error.
    json command(const std::string& method, const std::string& path, const json& body = json::object())
    {
        return send(method, "/session/" + session_ + path, body);
    }
    std::string element(const std::string& css)
    {
        return command("POST", "/element", {{"using", "css selector"}, {"value", css}})
            .begin()
            ->get<std::string>();
    }
    std::string text_of(const std::string& css) { return command("GET", "/element/" + element(css) + "/text"); }
    json run_async(const std::string& script)
    {
        return command("POST", "/execute/async", {{"script", script}, {"args", json::array()}});
    }

private:
    json send(const std::string& method, const std::string& path, const json& body)
    {
        const auto text = body.dump();
        auto reply = method == "GET"    ? http_.Get(path)
                     : method == "POST" ? http_.Post(path, text, "application/json")
                                        : http_.Delete(path);
        if (!reply)
            throw std::runtime_error(method + " " + path + ": no answer");
        const auto value = json::parse(reply->body).at("value");
        if (reply->status != 200)
            throw std::runtime_error(method + " " + path + ": " + reply->body);
        return value;
    }

    int port_;
    ChildProcess driver_;
    httplib::Client http_;
    std::string session_;
};

constexpr const char* kCall =
    "const done = arguments[arguments.length - 1];"
    "window.__orvane.callCommand(%NAME%, {text: 'from WebDriver'}).then(done, (error) => done({error}));";

std::string call_script(const std::string& name)
{
    std::string script = kCall;
    script.replace(script.find("%NAME%"), 6, json(name).dump());
    return script;
}

TEST(WebDriver, DrivesTheMainAndIndicatorPagesOfTheRealApplication)
{
    if (!find_program("WebKitWebDriver"))
        GTEST_SKIP() << "WebKitWebDriver is not installed";
    DesktopRig rig({.display = true});
    Driver driver(rig, OV_TEST_APP);

    // The main page: type, click, and read what the bridge brought back.
    EXPECT_EQ(driver.command("GET", "/title"), "Orvane");
    EXPECT_EQ(driver.command("GET", "/url"), "orvane://localhost/index.html");
    driver.command("POST", "/element/" + driver.element("#bridgeInput") + "/value", {{"text", "hello"}});
    driver.command("POST", "/element/" + driver.element("#bridgeCheckBtn") + "/click");
    ASSERT_TRUE(wait_until([&] { return !driver.text_of("#bridgeReply").empty(); }, 20s));
    EXPECT_EQ(driver.text_of("#bridgeReply"), "0.1.0: {\"text\":\"hello\"}");
    EXPECT_EQ(driver.run_async(call_script("bridge_echo")), json({{"text", "from WebDriver"}}));

    // Switch to the indicator by its title.
    const auto handles = driver.command("GET", "/window/handles");
    ASSERT_EQ(handles.size(), 2u);
    bool found = false;
    for (const auto& handle : handles) {
        driver.command("POST", "/window", {{"handle", handle}});
        if (driver.command("GET", "/title") == "Orvane indicator") {
            found = true;
            break;
        }
    }
    ASSERT_TRUE(found);
    ASSERT_TRUE(wait_until([&] { return driver.text_of("#indicatorState") == "recording"; }, 20s));
    EXPECT_EQ(driver.run_async(call_script("bridge_echo")),
              json({{"error", "Command bridge_echo not allowed by ACL"}}));
}

} // namespace
} // namespace ov::test
