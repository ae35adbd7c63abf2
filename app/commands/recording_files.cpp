/*
 * Carries out the history page's commands on the files in `recordings_folder`. A command that
 * takes arguments reads them first and returns the reader's error text before touching a file. An
 * id then goes through the recording store, which gives a path or nothing, and the outcome comes
 * back as JSON. `get_recording_audio` is the exception: it replies with bytes and is therefore
 * absent from the table filled at the end.
 */
#include "app/commands/recording_files.hpp"
#include "app/command_table/command_table.hpp"
#include "core/base/error.hpp"

#include "core/audio/recording_store.hpp"
#include "core/command/arguments.hpp"
#include "core/log/log.hpp"

#include <fmt/format.h>

namespace ov::app::commands {

namespace audio = ov::core::audio;
namespace fs = std::filesystem;


// With history disabled the sent ids are ignored and `keep` stays empty, so this makes the same
// call as `clear_recordings`.
CommandResult reconcile_recordings(const RecordingFilesContext& context, const Json& args)
{
    auto ids = ov::command::Arguments("reconcile_recordings", args).texts("ids");
    if (!ids)
        return std::unexpected(ids.error());
    std::vector<std::string> keep;
    if (!context.history_disabled())
        keep = std::move(*ids);
    audio::prune_saved_recordings(context.recordings_folder, keep);
    return Json(nullptr);
}

CommandResult clear_recordings(const RecordingFilesContext& context, const Json&)
{
    audio::prune_saved_recordings(context.recordings_folder, {});
    return Json(nullptr);
}

CommandResult delete_recording(const RecordingFilesContext& context, const Json& args)
{
    auto id = ov::command::Arguments("delete_recording", args).text("id");
    if (!id)
        return std::unexpected(id.error());
    // An id without a path is passed over and the reply is still null, so the page cannot tell it
    // from a deletion.
    if (auto path = audio::saved_recording_path(context.recordings_folder, *id))
        audio::delete_saved_recording(*path);
    return Json(nullptr);
}

CommandResult show_recording_in_folder(const RecordingFilesContext& context, const Json& args)
{
    static const auto log = ov::log::get("orvane_lib::commands::recording");
    auto id = ov::command::Arguments("show_recording_in_folder", args).text("id");
    if (!id)
        return std::unexpected(id.error());
    auto path = audio::saved_recording_path(context.recordings_folder, *id);
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // missing.
    if (!path || !fs::exists(*path, error))
        return Json(false);
    // `canonical` needs an existing file, so one that vanished since the check above ends in the
    // warning below.
    const fs::path canonical = fs::canonical(*path, error);
    if (error) {
        log->warn("Could not show saved recording in the file manager: {} [{}]", error.message(), ov::Code::Cmd01);
        return Json(false);
    }
    if (auto shown = context.reveal_in_folder(canonical); !shown) {
        log->warn("Could not show saved recording in the file manager: {} [{}]", shown.error(), ov::Code::Cmd01);
        return Json(false);
    }
    return Json(true);
}

BytesResult get_recording_audio(const RecordingFilesContext& context, const Json& args)
{
    auto id = ov::command::Arguments("get_recording_audio", args).text("id");
    if (!id)
        return std::unexpected(id.error());
    if (auto bytes = audio::read_saved_recording(context.recordings_folder, *id))
        return std::move(*bytes);
    // A missing recording is an error here, not a false reply, because the audio route turns this
    // text into its 404.
    return std::unexpected(fmt::format("No saved recording {}", *id));
}

void register_commands(command_table::CommandTable& table, const RecordingFilesContext& context)
{
    table.add_blocking_each(context, {
                                         {"reconcile_recordings", reconcile_recordings},
                                         {"clear_recordings", clear_recordings},
                                         {"delete_recording", delete_recording},
                                         {"show_recording_in_folder", show_recording_in_folder},
                                     });
}

} // namespace ov::app::commands
