#pragma once

#include "webview/page_access.hpp"

namespace ov::app {

// The framework operations the pages of the `main` and `indicator` windows may
// request: read-only queries, handle operations, a window drag and the
// notification permission query. Everything that changes a window or drives
// the clipboard, dialogs, the opener, notifications or the updater stays with
// native code; the application's own commands need no grant.
ov::webview::PageAccessRules page_access_rules();

} // namespace ov::app
