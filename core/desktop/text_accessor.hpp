#pragma once

// The focused text field of another application, read through the desktop's
// accessibility bus. Positions and lengths count UTF-16 code units; every read
// may block.

#include <cstddef>
#include <optional>
#include <string>

namespace ov::core::desktop {

// A stretch of text counted in UTF-16 code units.
struct Utf16Range {
    std::size_t start = 0;
    std::size_t len = 0;

    bool operator==(const Utf16Range&) const = default;
};

class TextAccessor {
public:
    virtual ~TextAccessor() = default;

    // Whether the field still has the focus and its window is still active.
    virtual bool text_accessor_is_focused() = 0;
    virtual std::optional<std::size_t> text_accessor_len() = 0;
    // The text of a range; a range of length 0 is the empty text wherever it starts.
    virtual std::optional<std::string> text_accessor_slice(std::size_t start, std::size_t len) = 0;
    // The first selection, or else the caret as an empty range.
    virtual std::optional<Utf16Range> text_accessor_selection() = 0;
};

} // namespace ov::core::desktop
