#include "webview/page_access.hpp"

#include "webview/asset_request.hpp"
#include "webview/content_policy.hpp"

namespace ov::webview {

namespace {

constexpr std::string_view kOperationPrefix = "plugin:";

} // namespace

bool is_framework_operation(std::string_view name)
{
    return name.starts_with(kOperationPrefix);
}

PageAccessRules& PageAccessRules::grant(std::string operation, std::set<std::string, std::less<>> window_labels)
{
    grants_[std::move(operation)].merge(window_labels);
    return *this;
}

PageAccessRules& PageAccessRules::refuse(std::string operation)
{
    refusals_.insert(std::move(operation));
    return *this;
}

bool PageAccessRules::allows(std::string_view window_label, std::string_view name) const
{
    if (!is_framework_operation(name))
        return true;
    if (refusals_.contains(name))
        return false;
    const auto grant = grants_.find(name);
    return grant != grants_.end() && grant->second.contains(window_label);
}

bool is_local_page(std::string_view page_uri)
{
    return url_origin(page_uri) == kAssetOrigin;
}

bool check_page_request(const PageAccessRules& rules, std::string_view name, std::string_view window_label,
                        std::string_view page_uri)
{
    return is_local_page(page_uri) && rules.allows(window_label, name);
}

} // namespace ov::webview
