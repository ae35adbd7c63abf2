#pragma once

// The application's own windows as the focus capture and the focus return see
// them: whether one has the keyboard focus, bringing one to the front, and
// keeping the indicator from holding the focus. Blocking: the windows live on
// the main thread, and callers run on blocking workers.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ov::app::recording {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kIndicatorWindowLabel = "indicator";

class OwnWindowsPort {
public:
    virtual ~OwnWindowsPort() = default;

    // Whether the window with this label exists and has the keyboard focus; false on any error.
    virtual bool focused(std::string_view label) = 0;
    // Focuses the window with this label: nothing when there is no such window,
    // else the outcome of the request (its error text when it failed).
    virtual std::optional<std::expected<void, std::string>> present(std::string_view label) = 0;
    // When the indicator has the focus, it stops accepting it.
    virtual void release_indicator_focus() = 0;
};

// No windows of our own: none is ever focused or presented.
class NoOwnWindows final : public OwnWindowsPort {
public:
    bool focused(std::string_view) override { return false; }
    std::optional<std::expected<void, std::string>> present(std::string_view) override { return std::nullopt; }
    void release_indicator_focus() override {}
};

} // namespace ov::app::recording
