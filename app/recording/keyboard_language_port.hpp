#pragma once

// The keyboard layout's language, for takes whose language setting follows the keyboard.

namespace orvane::recording {

class KeyboardLanguagePort {
public:
    virtual ~KeyboardLanguagePort() = default;
    // Reads the layout's language again: before an upload, and when the user picks the keyboard's language.
    virtual void refresh_keyboard_language() = 0;
};

// No layout watcher: the language stays as last detected.
class NullKeyboardLanguage : public KeyboardLanguagePort {
public:
    void refresh_keyboard_language() override;
};

} // namespace orvane::recording
