/*
 * Supplies the real clock, pause and scheduler for the inserter, and passes typing calls to the
 * platform one at a time.
 */
#include "app/recording/inserter/inserter_core.hpp"

#include "core/audio/pipeline.hpp"

#include <thread>

namespace ov::app::recording {

InserterTiming system_timing(Scheduler scheduler)
{
    return {.wall_ms = [] { return ov::core::audio::system_wall_ms(); },
            .pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
            .scheduler = std::move(scheduler)};
}

ov::platform::KeyResult InserterCore::attempt_typing(std::string_view text, ov::platform::TypeOptions options)
{
    // Held for the whole platform call, so a second caller blocks until the first text is typed.
    std::lock_guard lock(typing_lock_);
    return platform_->input().type_text(text, options);
}

} // namespace ov::app::recording
