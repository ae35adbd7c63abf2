#pragma once

// What a page may request. The application's own commands are open to every
// page served from our own origin (judged by the web view's real address,
// never by what the page says), whatever its window; the framework's own
// operations ("plugin:<area>|<operation>") run only for the windows granted
// them. A page of any other origin gets nothing.

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace ov::webview {

// The framework operation the pages use: whether the calling page's own window is shown.
inline constexpr std::string_view kWindowIsVisibleOperation = "plugin:window|is_visible";

// Whether `name` is one of the framework's operations rather than an application command.
bool is_framework_operation(std::string_view name);

class PageAccessRules {
public:
    // The pages of these windows may request the framework operation.
    PageAccessRules& grant(std::string operation, std::set<std::string, std::less<>> window_labels);
    // Refused whatever the grants say.
    PageAccessRules& refuse(std::string operation);

    // For a page of our own origin.
    bool allows(std::string_view window_label, std::string_view name) const;

private:
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> grants_;
    std::set<std::string, std::less<>> refusals_;
};

// Whether a page at `page_uri` is one of ours (the asset scheme's origin).
bool is_local_page(std::string_view page_uri);

// The whole check: local page, and the rules allow the name for the window.
bool check_page_request(const PageAccessRules& rules, std::string_view name, std::string_view window_label,
                        std::string_view page_uri);

} // namespace ov::webview
