/*
 * Answers the page's microphone queries: the host's inputs as pairs of id and label, and a fixed
 * reply to the access request.
 */
#include "app/commands/microphones.hpp"
#include "app/command_table/command_table.hpp"

#include "audio/input_devices.hpp"

namespace ov::app::commands {

CommandResult list_microphones(ov::audio::HostSlot& slot, const Json&)
{
    auto devices = ov::audio::list_input_devices(slot);
    if (!devices)
        return std::unexpected(devices.error().text());
    // Starts as an explicit array, so a host without inputs yields [] and not null.
    Json reply = Json::array();
    for (const auto& device : *devices)
        reply.push_back(Json{{"deviceId", device.id}, {"label", device.name}});
    return reply;
}

CommandResult request_microphone_access(const Json&)
{
    return Json("granted");
}

void register_commands(command_table::CommandTable& table, ov::audio::HostSlot& slot)
{
    table.add_blocking("list_microphones", [&slot](const Json& args) { return list_microphones(slot, args); });
    table.add_sync("request_microphone_access", request_microphone_access);
}

} // namespace ov::app::commands
