#pragma once

#include "support/webdriver.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace ov::test {

// Waits until the real program under `driver` has started, shows its main
// page and that page reported ready (each read from its diagnostics `log`).
void wait_for_main_page(WebDriver& driver, const std::filesystem::path& log);

// Calls a command through the page's bridge: {value} or {error}.
nlohmann::json call_command(WebDriver& driver, const std::string& name,
                            const nlohmann::json& args = nlohmann::json::object());

// The commands the page itself sent since it loaded, as the test build lists them.
int sent_count(WebDriver& driver, const std::string& name);
nlohmann::json sent_args(WebDriver& driver, const std::string& name);

// The page's alert_dialog calls, without the hotkey service's report that no
// hotkey could be registered: every start on a machine without key access makes it.
nlohmann::json page_alerts(WebDriver& driver);

// Keys pressed together into whatever has the focus, and released in reverse.
void press_keys(WebDriver& driver, const std::vector<std::string>& keys);

} // namespace ov::test
