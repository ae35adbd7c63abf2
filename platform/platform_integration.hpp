#pragma once

// The one way the application reaches the desktop: the input backend (typing,
// shortcuts, both clipboards, focus and the per-application policy), the
// focused application and its text field, the keyboard layout and muting other
// applications. Every operation is synchronous and may block; run it on a
// blocking worker.

#include "platform/input_backend.hpp"

#include <functional>
#include <memory>

namespace ov::platform {

class PlatformIntegration {
public:
    virtual ~PlatformIntegration() = default;

    virtual InsertionTimings insertion_timings() const { return {}; }
    // Typing, shortcuts, both clipboards, the window focus and the
    // per-application key rules of the session's display server.
    virtual InputBackend& input() = 0;
    virtual std::optional<FocusedApp> focused_app() = 0;
    // No answer: nothing on Linux runs elevated in a way that blocks input.
    virtual std::optional<bool> is_target_elevated(const std::optional<FocusedApp>&) { return std::nullopt; }
    virtual std::optional<std::string> language_from_layout() = 0;
    virtual std::unique_ptr<LayoutWatchers> start_layout_watchers(std::function<void()> on_change) = 0;
    virtual std::unique_ptr<TextAccessor> focused_text_accessor() = 0;
    // The muted streams are remembered by the muting holder between the two calls.
    virtual TextResult mute_other_apps() = 0;
    virtual TextResult unmute_other_apps() = 0;
};

} // namespace ov::platform
