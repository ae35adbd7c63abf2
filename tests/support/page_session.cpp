#include "support/page_session.hpp"

#include "support/files.hpp"
#include "support/wait.hpp"

#include <stdexcept>

namespace ov::test {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

bool log_has(const std::filesystem::path& log, const std::string& line)
{
    return read_file(log).find(line) != std::string::npos;
}

} // namespace

void wait_for_main_page(WebDriver& driver, const std::filesystem::path& log)
{
    if (!wait_until([&] { return log_has(log, "Orvane 1.6.5 started"); }, 60s))
        throw std::runtime_error("the program did not start: " + read_file(log));
    if (!wait_until([&] { return driver.command("GET", "/url") == "orvane://localhost/index.html"; }, 60s))
        throw std::runtime_error("the main page did not load");
    if (!wait_until([&] { return log_has(log, "Main window loaded"); }, 30s))
        throw std::runtime_error("the main page did not report ready: " + read_file(log));
}

json call_command(WebDriver& driver, const std::string& name, const json& args)
{
    return driver.run_async("const done = arguments[arguments.length - 1];"
                            "window.__orvane.callCommand(" +
                            json(name).dump() + ", " + args.dump() +
                            ").then((value) => done({value}), (error) => done({error: String(error)}));");
}

int sent_count(WebDriver& driver, const std::string& name)
{
    return static_cast<int>(sent_args(driver, name).size());
}

json sent_args(WebDriver& driver, const std::string& name)
{
    return driver.execute("return (window.__orvaneSentCommands || []).filter((c) => c.name === arguments[0])"
                          ".map((c) => c.args);",
                          {name});
}

json page_alerts(WebDriver& driver)
{
    return driver.execute("return (window.__orvaneSentCommands || []).filter((c) => c.name === 'alert_dialog'"
                          " && !String(c.args && c.args.message).startsWith('Hotkey error: ')).map((c) => c.args);");
}

void press_keys(WebDriver& driver, const std::vector<std::string>& keys)
{
    json actions = json::array();
    for (const auto& key : keys)
        actions.push_back({{"type", "keyDown"}, {"value", key}});
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        actions.push_back({{"type", "keyUp"}, {"value", *it}});
    driver.command("POST", "/actions", {{"actions", {{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}}}});
    driver.command("DELETE", "/actions");
}

} // namespace ov::test
