#pragma once

// A dictation's painting (the indicator's wave, the pages' updates) frees
// memory that the C library keeps for reuse, in the page process and in the
// program. Kept, a busy take's peak stays all day, so it is given back to the
// system a little after each take.

#include <memory>

namespace ov::app {

struct App;

// Any thread. Once the pages have shown the take's end.
void release_freed_memory_after_take(const std::weak_ptr<App>& app);

} // namespace ov::app
