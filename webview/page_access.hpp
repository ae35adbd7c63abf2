#pragma once

// Which window may call which command. A command runs only when it comes from
// a page of our own origin (judged by the web view's real address, never by
// what the page says) and the window's label allows its name. Labels without
// rules get nothing.

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace ov::webview {

class PageAccessRules {
public:
    // The window may call exactly these commands.
    PageAccessRules& allow_only(std::string label, std::set<std::string, std::less<>> commands);
    // The window may call every command except these.
    PageAccessRules& allow_all_except(std::string label, std::set<std::string, std::less<>> commands);

    bool allows(std::string_view label, std::string_view command) const;

private:
    struct Grant {
        bool listed_are_allowed = true;
        std::set<std::string, std::less<>> commands;
    };
    std::map<std::string, Grant, std::less<>> grants_;
};

// Whether a page at `page_uri` is one of ours (the asset scheme's origin).
bool is_local_page(std::string_view page_uri);

// The whole check: local page, and the label's rules allow the name.
bool check_page_request(const PageAccessRules& rules, std::string_view command,
                        std::string_view window_label, std::string_view page_uri);

} // namespace ov::webview
