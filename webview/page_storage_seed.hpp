#pragma once

#include <string>
#include <string_view>

namespace ov::webview {

// A page start script that stores each text of `seed` (a JSON object of texts)
// in the page's local storage under its key when that key is absent, so a test
// run can start a page on a profile that has been used before. Empty when the
// seed is not such an object.
std::string page_storage_seed_script(std::string_view seed);

} // namespace ov::webview
