#include "app/recording/keyboard_language_port.hpp"

#include "app/recording/absent_subsystem.hpp"

namespace ov::app::recording {

void NullKeyboardLanguage::refresh_keyboard_language()
{
    static std::atomic_flag logged;
    log_absent_once(logged, "Keyboard language detection");
}

} // namespace ov::app::recording
