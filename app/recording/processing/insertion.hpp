#pragma once

// Putting a take's text into the application it was dictated for, as far as
// processing sees it. The text-insertion side implements `TextInserter`;
// without one, `LoggingInserter` says once that insertion is absent and
// reports that nothing went in.

#include "core/desktop/focused_app.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ov::app::recording {

struct InsertRequest {
    std::string text{};
    std::optional<ov::core::desktop::FocusedApp> target{}; // the application captured at the take's start
    bool option_a = false; // paste path: cut the selection before pasting
    bool option_b = false; // leave the pasted text on the clipboard instead of restoring it
};

// Why an insertion failed.
struct InsertFailure {
    enum class Kind { Generic, ElevatedTarget, Detailed };
    Kind kind = Kind::Generic;
    std::string message{};                   // Detailed: the text; ElevatedTarget: the notification body
    std::optional<std::string> target_id{};  // Detailed
    std::optional<std::string> app_name{};
    bool operator==(const InsertFailure&) const = default;
};

struct InsertOutcome {
    bool succeeded = false;
    std::string method{};
    std::vector<std::string> notes{};
    std::optional<std::string> error_code{};
    InsertFailure failure{};   // when it did not succeed
};

inline constexpr std::string_view kRefocusFailedText =
    "Could not restore focus to the target app before insertion. Refocus the app and try again.";

// The detailed failure; "Could not insert text into the focused application." without a message.
InsertFailure insert_failed_text(std::optional<std::string> message, std::optional<std::string> target_id,
                                 std::string app_name);

class TextInserter {
public:
    virtual ~TextInserter() = default;
    // Blocking: types or pastes into the target.
    virtual InsertOutcome insert_text(const InsertRequest& request) = 0;
};

class LoggingInserter final : public TextInserter {
public:
    InsertOutcome insert_text(const InsertRequest& request) override;
};

} // namespace ov::app::recording
