#pragma once

// Recordings for playback reach the pages as bytes, which command replies
// cannot carry: the asset scheme's native route "native/recordings/<id>"
// answers `get_recording_audio` instead.

#include "app/commands/recording_files.hpp"
#include "webview/asset_request.hpp"

#include <functional>

namespace ov::app::commands {

inline constexpr std::string_view kRecordingsRoute = "native/recordings/";

// Runs a job off the main thread (the runtime's blocking pool).
using RunBlocking = std::function<void(std::function<void()> job)>;

// The route for `Framework::add_scheme_route(kRecordingsRoute, …)`: 200 with
// the WAV file, or 404 with the command's error text.
std::function<void(const std::string& path, const std::string& page_uri,
                   std::function<void(ov::webview::AssetAnswer)> respond)>
recording_audio_route(RecordingFilesContext context, RunBlocking run_blocking);

} // namespace ov::app::commands
