#pragma once

// The indicator window as the compositors know it: the app id and the title it
// carries, which their window rules and moves match.

namespace ov::app::indicator {

inline constexpr const char* kIndicatorAppId = "orvane";
inline constexpr const char* kIndicatorTitle = "Recording Indicator";

} // namespace ov::app::indicator
