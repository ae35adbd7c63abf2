#include "app/commands/recording_files.hpp"

#include "core/audio/recording_store.hpp"
#include "core/log/log.hpp"

#include <fmt/format.h>

namespace orvane::app::commands {

namespace audio = ov::core::audio;
namespace fs = std::filesystem;

namespace {

// The dispatcher's wording for an argument that is missing or of the wrong type.
std::string bad_argument(std::string_view command, std::string_view key, std::string_view what)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, what);
}

std::expected<std::string, std::string> text_argument(std::string_view command, const Json& args,
                                                      std::string_view key)
{
    if (!args.is_object() || !args.contains(key))
        return std::unexpected(bad_argument(command, key, fmt::format("command {} missing required key {}", command, key)));
    const auto& value = args.at(key);
    if (!value.is_string())
        return std::unexpected(bad_argument(command, key, "expected a string"));
    return value.get<std::string>();
}

} // namespace

CommandResult reconcile_recordings(const RecordingFilesContext& context, const Json& args)
{
    if (!args.is_object() || !args.contains("ids"))
        return std::unexpected(bad_argument("reconcile_recordings", "ids", "command reconcile_recordings missing required key ids"));
    const auto& ids = args.at("ids");
    if (!ids.is_array() || !std::ranges::all_of(ids, [](const Json& id) { return id.is_string(); }))
        return std::unexpected(bad_argument("reconcile_recordings", "ids", "expected a list of strings"));
    std::vector<std::string> keep;
    if (!context.history_disabled())
        for (const auto& id : ids)
            keep.push_back(id.get<std::string>());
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
    auto id = text_argument("delete_recording", args, "id");
    if (!id)
        return std::unexpected(id.error());
    if (auto path = audio::saved_recording_path(context.recordings_folder, *id))
        audio::delete_saved_recording(*path);
    return Json(nullptr);
}

CommandResult show_recording_in_folder(const RecordingFilesContext& context, const Json& args)
{
    static const auto log = ov::log::get("orvane_lib::commands::recording");
    auto id = text_argument("show_recording_in_folder", args, "id");
    if (!id)
        return std::unexpected(id.error());
    auto path = audio::saved_recording_path(context.recordings_folder, *id);
    std::error_code error;
    if (!path || !fs::exists(*path, error))
        return Json(false);
    const fs::path canonical = fs::canonical(*path, error);
    if (error) {
        log->warn("Could not show saved recording in the file manager: {} [E-CMD-01]", error.message());
        return Json(false);
    }
    if (auto shown = context.reveal_in_folder(canonical); !shown) {
        log->warn("Could not show saved recording in the file manager: {} [E-CMD-01]", shown.error());
        return Json(false);
    }
    return Json(true);
}

BytesResult get_recording_audio(const RecordingFilesContext& context, const Json& args)
{
    auto id = text_argument("get_recording_audio", args, "id");
    if (!id)
        return std::unexpected(id.error());
    if (auto bytes = audio::read_saved_recording(context.recordings_folder, *id))
        return std::move(*bytes);
    return std::unexpected(fmt::format("No saved recording {}", *id));
}

} // namespace orvane::app::commands
