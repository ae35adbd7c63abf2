#pragma once

#include "core/async/runtime.hpp"
#include "webview/application.hpp"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace ov::app {

struct App;
struct AppContext;

// The set-up step, once, on the main thread when the loop starts: the product
// folder, the log file, the run marker, the window icons, the leftovers
// removal, the framework and `App`, then the second half of set-up.
// Fails only when the product folder cannot be had.
std::expected<std::shared_ptr<App>, std::string> setup_app(ov::webview::Application& application,
                                                           ov::core::async::Runtime& runtime,
                                                           const AppContext& context,
                                                           std::vector<std::string> launch_args);

} // namespace ov::app
