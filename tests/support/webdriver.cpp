/*
 * Drives a browser binary through WebKitWebDriver over HTTP on the loopback address. The
 * constructor starts the driver on a free port, waits until it answers and opens a session; the
 * element, script and screenshot calls then go through command(), which adds the session path, and
 * send(), which unwraps the reply or throws. Before the start, the profile is seeded so that the
 * application sees a user who has been there before.
 */
#include "support/webdriver.hpp"

#include "support/files.hpp"
#include "support/wait.hpp"

#include "core/base/owned.hpp"

#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace ov::test {

namespace {

using nlohmann::json;

int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays 0, which asks the kernel to pick a free one; getsockname then tells which.
    // The socket is closed again so that the driver can bind the port.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

constexpr const char* kSeedKey = "ORVANE_TEST_PAGE_STORAGE";

} // namespace

Environment returning_profile(const DesktopRig& rig, const Environment& extra)
{
    // A caller that brings its own page storage is left alone entirely, and the configuration file
    // is not touched either.
    if (extra.contains(kSeedKey))
        return extra;
    const auto config = rig.config_home() / "orvane" / "config.json";
    json document = {{"version", 5}, {"user", json::object()}};
    // With exceptions off, broken JSON gives a discarded value that is not an object. The check
    // below then fails and the file stays as the test wrote it.
    if (std::filesystem::exists(config))
        document = json::parse(read_file(config), nullptr, false);
    // A release-notes version that a test has already set is kept.
    if (document.is_object() && document.contains("user") && document["user"].is_object() &&
        !document["user"].contains("lastSeenReleaseNotesVersion")) {
        document["user"]["lastSeenReleaseNotesVersion"] = "1.6.5";
        std::filesystem::create_directories(config.parent_path());
        write_file(config, document.dump(2));
    }
    Environment seeded = extra;
    seeded[kSeedKey] =
        json({{"orvaneFirstRunVersion", "stage-v1"}, {"orvaneOnboardingWizardVersion", "wizard-v1"}}).dump();
    return seeded;
}

// The driver's command line and the HTTP client both read port_, so it has to be initialised
// before them.
WebDriver::WebDriver(const DesktopRig& rig, const std::string& binary, const Environment& extra)
    : port_(free_port()),
      driver_({.argv = {*find_program("WebKitWebDriver"), "--port=" + std::to_string(port_)},
               .env = merged(merged(rig.environment(), web_engine_environment()), returning_profile(rig, extra)),
               .log_file = rig.root() / "webdriver.log"}),
      log_(rig.root() / "webdriver.log"),
      http_("127.0.0.1", port_)
{
    http_.set_read_timeout(60, 0);
    // Any HTTP answer counts, whatever its status; only a failed connection or read keeps the wait
    // going.
    if (!wait_until([&] { return static_cast<bool>(http_.Get("/status")); }, 60s))
        throw std::runtime_error("WebKitWebDriver did not start: " + tail_of(rig.root() / "webdriver.log"));
    const json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", {"--automation"}}}}}}}}};
    // Uses send() directly because command() needs the session id that this request returns.
    session_ = send("POST", "/session", capabilities).at("sessionId").get<std::string>();
}

WebDriver::~WebDriver()
{
    // The result is not checked, so a driver that is already gone does not make the destructor
    // throw.
    if (!session_.empty())
        http_.Delete("/session/" + session_);
}

json WebDriver::command(const std::string& method, const std::string& path, const json& body)
{
    return send(method, "/session/" + session_ + path, body);
}

std::string WebDriver::element(const std::string& css)
{
    // The reply is an object with one member whose key is a fixed identifier from the WebDriver
    // standard, so the first value is the element's id. Callers look the element up anew each time
    // and so do not hold an id that a page change made stale.
    return command("POST", "/element", {{"using", "css selector"}, {"value", css}}).begin()->get<std::string>();
}

std::string WebDriver::text_of(const std::string& css)
{
    return command("GET", "/element/" + element(css) + "/text");
}

json WebDriver::run_async(const std::string& script)
{
    // The driver adds a callback as the script's last argument and answers once the script calls
    // it.
    return command("POST", "/execute/async", {{"script", script}, {"args", json::array()}});
}

json WebDriver::call_command(const std::string& name, const json& args)
{
    // Name and arguments are inserted as JSON, which is valid JavaScript and takes care of
    // quoting. A rejected promise does not throw here: the caller gets {"error": "..."} instead of
    // {"value": ...}.
    return run_async("const done = arguments[arguments.length - 1];"
                     "window.__orvane.callCommand(" +
                     json(name).dump() + ", " + args.dump() +
                     ").then((value) => done({value}), (error) => done({error: String(error)}));");
}

json WebDriver::execute(const std::string& script, const json& args)
{
    return command("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

void WebDriver::click(const std::string& css) { command("POST", "/element/" + element(css) + "/click"); }

void WebDriver::type(const std::string& css, const std::string& text)
{
    command("POST", "/element/" + element(css) + "/value", {{"text", text}});
}

bool WebDriver::wait_for(const std::string& css, std::chrono::milliseconds timeout)
{
    // The selector travels as an argument, so quotes in it need no escaping. Each check is a round
    // trip to the browser, hence the longer interval.
    return wait_until([&] { return execute("return !!document.querySelector(arguments[0]);", {css}) == true; },
                      timeout, 50ms);
}

std::string WebDriver::computed_style(const std::string& css, const std::string& property)
{
    const auto value = execute("const found = document.querySelector(arguments[0]);"
                               "return found ? getComputedStyle(found).getPropertyValue(arguments[1]).trim() : null;",
                               {css, property});
    // An existing element gives a string, empty for an unknown property, so anything else means
    // that nothing matched.
    if (!value.is_string())
        throw std::runtime_error("no element matches " + css);
    return value.get<std::string>();
}

void WebDriver::screenshot(const std::filesystem::path& png)
{
    const auto encoded = command("GET", "/screenshot").get<std::string>();
    gsize length = 0;
    // The driver sends the PNG as base64 text; the decoded buffer belongs to GLib and is released
    // with g_free.
    const Owned<guchar, g_free> bytes(g_base64_decode(encoded.c_str(), &length));
    std::ofstream out(png, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.get()), static_cast<std::streamsize>(length));
    // One check covers both a failed open and a failed write, since either leaves the stream in a
    // failed state.
    if (!out)
        throw std::runtime_error("could not write " + png.string());
}

json WebDriver::send(const std::string& method, const std::string& path, const json& body)
{
    const auto text = body.dump();
    // The body is sent with POST only, and a method other than GET or POST goes out as DELETE.
    auto reply = method == "GET"    ? http_.Get(path)
                 : method == "POST" ? http_.Post(path, text, "application/json")
                                    : http_.Delete(path);
    if (!reply)
        throw std::runtime_error(method + " " + path + ": no answer; the driver's log ends:\n" + tail_of(log_));
    // WebDriver wraps results and errors alike in "value", so this is read before the status is
    // checked. A reply without it throws a JSON exception.
    const auto value = json::parse(reply->body).at("value");
    if (reply->status != 200)
        throw std::runtime_error(method + " " + path + ": " + reply->body);
    return value;
}

} // namespace ov::test
