/*
 * Both calls change nothing and report through one shared flag, so the second kind of call adds no
 * further notice.
 */
#include "app/recording/hotkey_port.hpp"

#include "app/recording/absent_subsystem.hpp"

namespace ov::app::recording {

namespace {

void hotkeys_absent()
{
    static std::atomic_flag logged;
    log_absent_once(logged, "Global hotkeys");
}

} // namespace

void NullHotkeys::arm_cancel(bool)
{
    hotkeys_absent();
}

void NullHotkeys::next_dictation()
{
    hotkeys_absent();
}

} // namespace ov::app::recording
