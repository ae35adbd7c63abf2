#include "platform/portal/request.hpp"

#include "core/text/uuid.hpp"

namespace ov::platform::portal {

std::string portal_handle_token()
{
    std::string token = "orvane_";
    for (const char c : ov::text::random_uuid())
        token += c == '-' ? '_' : c;
    return token;
}

std::string portal_request_path(GDBusConnection* bus, std::string_view token)
{
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender.front() == ':')
        sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + std::string(token);
}

} // namespace ov::platform::portal
