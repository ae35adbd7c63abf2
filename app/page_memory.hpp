#pragma once

// A dictation's painting (the indicator's wave, the pages' updates) frees
// memory that the C library keeps for reuse, in the page process and in the
// program. Kept, a busy take's peak stays all day, so it is given back to the
// system a little after each take, and a little after the main page's first
// load (its start-up, the fonts and pictures it decoded, is the first such peak).

#include <memory>

namespace ov::app {

struct App;

// Any thread. Once the pages have shown the take's end.
void release_freed_memory_after_take(const std::weak_ptr<App>& app);

// Any thread. Once the main page has settled after telling us it is ready.
void release_freed_memory_after_load(const std::weak_ptr<App>& app);

} // namespace ov::app
