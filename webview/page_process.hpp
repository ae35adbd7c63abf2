#pragma once

// The module the page processes load (`ov_page_process_module`), and what the
// framework asks of it. Main thread only.

#include "webview/framework.hpp"

#include <filesystem>
#include <functional>

namespace ov::webview {

// Every page process started from now on loads the module from `folder`; call
// it before the first page loads.
void load_page_process_module(Framework& framework, const std::filesystem::path& folder);

// Asks the page process of every open window to give the memory its engine has
// freed back to the system. `done` hears how many pages answered, once every
// page has answered or failed to (a page process without the module fails).
void release_freed_memory(Framework& framework, std::function<void(int answered)> done = {});

} // namespace ov::webview
