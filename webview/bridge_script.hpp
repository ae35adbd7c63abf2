#pragma once

// The bridge script every window installs into its page at document start:
// built from the pages' TypeScript and embedded by the build.

#include <string_view>

namespace ov::webview {

std::string_view bridge_script();

} // namespace ov::webview
