#pragma once

#include <string>
#include <string_view>

namespace ov::webview {

// The content security policy of every served document. connect-src is 'self'
// (the pages' own files) and the web service's origin, left out when
// `web_service_base` does not parse: the pages' commands go through the web
// view's script message channel, which no connect-src governs, so no command
// scheme is allowed.
std::string compose_content_policy(std::string_view web_service_base);

// "scheme://host[:port]" with the port only when it is not the scheme's default;
// empty when the address is not an absolute URL with a host.
std::string url_origin(std::string_view address);

} // namespace ov::webview
