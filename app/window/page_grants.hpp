#pragma once

#include "webview/page_access.hpp"

namespace ov::app::window {

// The framework operations the pages of the `main` and `indicator` windows may
// request: only those the framework serves and a page uses, which is whether
// the page's own window is shown. Everything that changes a window or drives
// the clipboard, dialogs, the opener, notifications or the updater stays with
// native code; the application's own commands need no grant.
ov::webview::PageAccessRules page_access_rules();

} // namespace ov::app::window
