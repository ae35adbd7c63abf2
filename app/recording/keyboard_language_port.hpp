#pragma once

// The keyboard layout's language, for takes whose language setting follows the keyboard.

namespace ov::app::recording {

class KeyboardLanguagePort {
public:
    virtual ~KeyboardLanguagePort() = default;
    // Reads the layout's language again and waits for it: before an upload that follows the keyboard.
    virtual void refresh_keyboard_language() = 0;
    // The same without waiting, for callers that must not block (the tray on the main thread).
    virtual void spawn_keyboard_language_refresh() = 0;
};

// No layout watcher: the language stays as last detected.
class NullKeyboardLanguage : public KeyboardLanguagePort {
public:
    void refresh_keyboard_language() override;
    void spawn_keyboard_language_refresh() override { refresh_keyboard_language(); }
};

} // namespace ov::app::recording
