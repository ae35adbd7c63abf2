/*
 * Lets the main and indicator pages ask only whether their own window is visible.
 */
#include "app/window/page_grants.hpp"

namespace ov::app::window {

ov::webview::PageAccessRules page_access_rules()
{
    ov::webview::PageAccessRules rules;
    rules.grant(std::string(ov::webview::kWindowIsVisibleOperation), {"main", "indicator"});
    return rules;
}

} // namespace ov::app::window
