#pragma once

// Watches where the running desktop announces keyboard-layout switches and
// calls back once per burst of them (on "ov-layout-watch"). The watchers read
// no layout; the callback's owner asks for it afresh.

#include "core/env/environment.hpp"
#include "platform/layout/layout_watch.hpp"
#include "platform/desktop_context.hpp"
#include "platform/session.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace ov::platform::layout {

// A started source; dropping it stops the source and joins its thread.
class LayoutSource {
public:
    virtual ~LayoutSource() = default;
};

// The lines and events that count as a switch.
bool is_hyprland_layout_line(std::string_view line);
bool is_sway_layout_event(std::uint32_t type, std::string_view payload);
bool is_input_sources_key(std::string_view key);

std::unique_ptr<LayoutSource> start_hyprland_layout_source(NoticeChannel::Sender notices,
                                                           const ov::env::EnvLookup& env);
std::unique_ptr<LayoutSource> start_sway_layout_source(NoticeChannel::Sender notices, const ov::env::EnvLookup& env);
std::unique_ptr<LayoutSource> start_gsettings_layout_watch(const char* schema_id, NoticeChannel::Sender notices);
std::unique_ptr<LayoutSource> start_cosmic_layout_source(NoticeChannel::Sender notices, const ov::env::EnvLookup& env);
std::unique_ptr<LayoutSource> start_kde_layout_source(NoticeChannel::Sender notices);

// The source for `kind` with the merging thread; nothing when no source could start.
std::unique_ptr<LayoutWatchers> start_layout_watchers(DesktopKind kind, std::function<void()> on_change,
                                                      const ov::env::EnvLookup& env = ov::env::process_environment());

} // namespace ov::platform::layout
