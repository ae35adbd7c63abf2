#pragma once

// What a take asks of the desktop's focus tracking and text insertion: the
// window its text goes to, bringing that window back, the insertion itself and
// what the spoken commands read from the desktop (the selection, the clipboard).

#include "app/recording/processing/insertion.hpp"
#include "backend/ai/selection.hpp"
#include "core/base/error.hpp"
#include "core/desktop/focused_app.hpp"
#include "core/recording/take.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace ov::app::recording {

using ov::core::desktop::FocusedApp;
using ov::core::recording::FocusTarget;

// When the take's window is brought back. The moment decides whether the
// window manager is asked even when the window seems focused already, and the
// code of a failure: the same lost focus means something else after the stop
// than before the text goes in.
enum class RefocusMoment { AfterStop, BeforeInsert, AfterInsert, BeforeRepaste };

constexpr bool forces_activation(RefocusMoment moment)
{
    return moment != RefocusMoment::BeforeRepaste;
}

constexpr ov::Code refocus_failure_code(RefocusMoment moment)
{
    switch (moment) {
    case RefocusMoment::AfterStop: return ov::Code::Foc04;
    case RefocusMoment::BeforeInsert:
    case RefocusMoment::BeforeRepaste: return ov::Code::Foc03;
    case RefocusMoment::AfterInsert: return ov::Code::Foc05;
    }
    return ov::Code::Foc03;
}

// The window could not be brought back: one of our own windows would not come
// up, or the desktop did not give the focus back. The detail is the platform's
// own wording, for the log.
using Refocused = std::expected<void, ov::Error>;

inline Refocused refocus_failed(RefocusMoment moment, std::string detail)
{
    return std::unexpected(ov::Error{.code = refocus_failure_code(moment), .detail = std::move(detail)});
}

class FocusInsertionPort {
public:
    virtual ~FocusInsertionPort() = default;

    // The window focused now, as the target of a take's text.
    virtual std::optional<FocusTarget> capture_target() = 0;
    // The application focused now, as the desktop describes it.
    virtual std::optional<FocusedApp> focused_app() = 0;
    // Brings the target back to the front and lets the focus settle; the
    // error, at once, when it could not.
    virtual Refocused refocus(const FocusTarget& target, RefocusMoment moment) = 0;
    // Types or pastes a take's text; never null.
    virtual std::shared_ptr<TextInserter> inserter() = 0;
    // Reads what is selected in the take's window (by its identifier, when one was captured).
    virtual std::shared_ptr<ov::backend::ai::SelectionReader>
    selection_reader(const std::optional<std::string>& window) = 0;
    virtual std::expected<std::string, std::string> read_clipboard() = 0;
};

// No focus tracking and no insertion: no target, nothing selected, and every
// insertion reports that nothing went in.
class NullFocusInsertion : public FocusInsertionPort {
public:
    std::optional<FocusTarget> capture_target() override;
    std::optional<FocusedApp> focused_app() override;
    Refocused refocus(const FocusTarget& target, RefocusMoment moment) override;
    std::shared_ptr<TextInserter> inserter() override;
    std::shared_ptr<ov::backend::ai::SelectionReader>
    selection_reader(const std::optional<std::string>& window) override;
    std::expected<std::string, std::string> read_clipboard() override;

private:
    const std::shared_ptr<TextInserter> inserter_ = std::make_shared<LoggingInserter>();
};

} // namespace ov::app::recording
