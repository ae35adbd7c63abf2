#pragma once

// The desktop clipboard, for native code only (text for now). Any thread:
// the work is done on the main thread.

#include <optional>
#include <string>

namespace ov::webview {

class Clipboard {
public:
    void set_text(const std::string& text) const;
    // The clipboard's text, or nothing when it holds none.
    std::optional<std::string> text() const;
};

} // namespace ov::webview
