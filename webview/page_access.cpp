#include "webview/page_access.hpp"

#include "webview/asset_request.hpp"
#include "webview/content_policy.hpp"

namespace ov::webview {

PageAccessRules& PageAccessRules::allow_only(std::string label, std::set<std::string, std::less<>> commands)
{
    grants_[std::move(label)] = Grant{true, std::move(commands)};
    return *this;
}

PageAccessRules& PageAccessRules::allow_all_except(std::string label,
                                                   std::set<std::string, std::less<>> commands)
{
    grants_[std::move(label)] = Grant{false, std::move(commands)};
    return *this;
}

bool PageAccessRules::allows(std::string_view label, std::string_view command) const
{
    const auto grant = grants_.find(label);
    if (grant == grants_.end())
        return false;
    return grant->second.commands.contains(command) == grant->second.listed_are_allowed;
}

bool is_local_page(std::string_view page_uri)
{
    return url_origin(page_uri) == kAssetOrigin;
}

bool check_page_request(const PageAccessRules& rules, std::string_view command,
                        std::string_view window_label, std::string_view page_uri)
{
    return is_local_page(page_uri) && rules.allows(window_label, command);
}

} // namespace ov::webview
