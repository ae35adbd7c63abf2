#include "app/recording/kept_takes_port.hpp"

#include "app/recording/absent_subsystem.hpp"

namespace ov::app::recording {

namespace {

void absent()
{
    static std::atomic_flag logged;
    log_absent_once(logged, "The retry of kept takes");
}

} // namespace

void NullKeptTakes::apply_keep_rules(const TakeJob&, const TakeOutcome&)
{
    absent();
}

void NullKeptTakes::take_succeeded()
{
    absent();
}

bool NullKeptTakes::has_retryable_take()
{
    absent();
    return false;
}

void NullKeptTakes::describe_failure(const ov::backend::ProcessingFailure&)
{
    absent();
}

void NullKeptTakes::retry_from_tray()
{
    absent();
}

void NullKeptTakes::dismiss_from_tray()
{
    absent();
}

void NullKeptTakes::retry_after_sign_in()
{
    absent();
}

} // namespace ov::app::recording
