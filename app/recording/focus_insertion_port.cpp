/*
 * Answers take requests without a desktop behind them: values come back empty, the clipboard as an
 * error, and insertion goes to one shared inserter.
 */
#include "app/recording/focus_insertion_port.hpp"

#include "app/recording/absent_subsystem.hpp"

namespace ov::app::recording {

namespace {

// One flag serves all the methods that call this, so whichever runs first uses up the notice for
// the whole process.
void focus_tracking_absent()
{
    static std::atomic_flag logged;
    log_absent_once(logged, "Focus tracking");
}

} // namespace

std::optional<FocusTarget> NullFocusInsertion::capture_target()
{
    focus_tracking_absent();
    return std::nullopt;
}

std::optional<FocusedApp> NullFocusInsertion::focused_app()
{
    focus_tracking_absent();
    return std::nullopt;
}

Refocused NullFocusInsertion::refocus(const FocusTarget&, RefocusMoment)
{
    focus_tracking_absent();
    // An empty `Refocused` holds the success value, so callers go on as if the window had come
    // back.
    return {};
}

std::shared_ptr<TextInserter> NullFocusInsertion::inserter()
{
    return inserter_; // says itself that nothing went in
}

std::shared_ptr<ov::backend::ai::SelectionReader>
NullFocusInsertion::selection_reader(const std::optional<std::string>&)
{
    focus_tracking_absent();
    return std::make_shared<ov::backend::ai::NoSelectionReader>();
}

std::expected<std::string, std::string> NullFocusInsertion::read_clipboard()
{
    focus_tracking_absent();
    return std::unexpected(std::string("no clipboard"));
}

} // namespace ov::app::recording
