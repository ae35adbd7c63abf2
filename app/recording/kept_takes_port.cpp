#include "app/recording/kept_takes_port.hpp"

#include "app/recording/absent_subsystem.hpp"

namespace ov::app::recording {

namespace {

void kept_takes_absent()
{
    static std::atomic_flag logged;
    log_absent_once(logged, "The retry of kept takes");
}

} // namespace

void NullKeptTakes::apply_keep_rules(const TakeJob&, const TakeOutcome&)
{
    kept_takes_absent();
}

void NullKeptTakes::take_succeeded()
{
    kept_takes_absent();
}

bool NullKeptTakes::has_retryable_take()
{
    kept_takes_absent();
    return false;
}

void NullKeptTakes::describe_failure(const ov::backend::ProcessingFailure&)
{
    kept_takes_absent();
}

void NullKeptTakes::retry_from_tray()
{
    kept_takes_absent();
}

void NullKeptTakes::dismiss_from_tray()
{
    kept_takes_absent();
}

void NullKeptTakes::retry_after_sign_in()
{
    kept_takes_absent();
}

} // namespace ov::app::recording
