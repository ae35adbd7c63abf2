#pragma once

// What the benchmarks look at and do on the rig's X display.

#include <string>

namespace ov::bench {

// The recording indicator's window exists and its warm-up has put it away again.
bool indicator_warmed_up(const std::string& display);

// Puts the pointer in the top left corner of the screen, over no window of ours.
bool move_pointer_away(const std::string& display);

} // namespace ov::bench
