/*
 * Builds the handler that serves a recording's audio to the web view: it takes the id from the
 * path, loads the bytes through run_blocking and passes one answer to the callback.
 */
#include "app/commands/recording_audio_route.hpp"

namespace ov::app::commands {

std::function<void(const std::string&, const std::string&, std::function<void(ov::webview::AssetAnswer)>)>
recording_audio_route(RecordingFilesContext context, RunBlocking run_blocking)
{
    return [context = std::move(context), run_blocking = std::move(run_blocking)](
               const std::string& path, const std::string&, std::function<void(ov::webview::AssetAnswer)> respond) {
        // A path without the route prefix is taken whole as the id.
        const std::string id = path.starts_with(kRecordingsRoute) ? path.substr(kRecordingsRoute.size()) : path;
        run_blocking([context, id, respond = std::move(respond)] {
            ov::webview::AssetAnswer answer;
            auto bytes = get_recording_audio(context, Json{{"id", id}});
            if (bytes) {
                answer.content_type = "audio/wav";
                answer.body.assign(bytes->begin(), bytes->end());
            } else {
                // Every failure becomes a 404 with the error text as its body, whatever the cause.
                answer.status = 404;
                answer.content_type = "text/plain; charset=utf-8";
                answer.body.assign(bytes.error().begin(), bytes.error().end());
            }
            respond(std::move(answer));
        });
    };
}

} // namespace ov::app::commands
