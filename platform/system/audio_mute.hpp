#pragma once

// Silencing other applications' playback while the user dictates: every
// playback stream that is not muted yet is muted, and afterwards unmuted
// again, leaving alone the ones that were muted before. Output devices are
// never touched. Synchronous; each call opens its own server connections.

#include <pulse/channelmap.h>
#include <pulse/sample.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ov::audio {
class PulseClient;
}

namespace ov::platform::system {

using PropertyValue = std::vector<std::uint8_t>; // raw, exactly as the server reported it

// One stream the mute silenced, remembered so that the server's saved state
// can be repaired if the stream ends before the restore.
struct MutedStream {
    PropertyValue restore_id;
    std::vector<std::pair<std::string, PropertyValue>> properties; // role, application id and name, media name
    pa_sample_spec sample_spec{};
    pa_channel_map channel_map{};
};

struct MuteSnapshot {
    std::vector<std::uint32_t> already_muted; // sink inputs muted before, in the server's order
    std::vector<MutedStream> streams;         // sorted by restore id, one per id
};

// Each connection and request waits the client's usual time-out, or `timeout`.
std::expected<MuteSnapshot, std::string> mute_other_apps();
std::expected<MuteSnapshot, std::string> mute_other_apps_within(std::chrono::milliseconds timeout);
std::expected<void, std::string> unmute_other_apps(const MuteSnapshot& snapshot);
std::expected<void, std::string> unmute_other_apps_within(const MuteSnapshot& snapshot,
                                                          std::chrono::milliseconds timeout);

// One request per index; fails only when none was acknowledged.
std::expected<void, std::string> set_streams_muted(ov::audio::PulseClient& connection,
                                                   const std::vector<std::uint32_t>& indexes, bool mute);

} // namespace ov::platform::system
