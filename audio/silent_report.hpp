#pragma once

// What the sound server and an ALSA probe say about a take that came out
// silent, for the warning that records it.

#include <string>

namespace ov::audio {

// "server …, default source …; stream #… on source #…; ALSA "…" peak …", or
// the reason a part failed. Blocks (server queries, a 1 s probe).
std::string system_silent_report();

} // namespace ov::audio
