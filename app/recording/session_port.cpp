/*
 * Stands in where there is no sign-in: both queries answer false, a token request gives an error
 * at once, and each call first goes through one helper that logs the absence.
 */
#include "app/recording/session_port.hpp"

#include "app/recording/absent_subsystem.hpp"

namespace ov::app::recording {

namespace {

void sign_in_absent()
{
    // Static, so the four methods share one flag.
    static std::atomic_flag logged;
    log_absent_once(logged, "Signing in");
}

} // namespace

bool NullSession::has_session()
{
    sign_in_absent();
    return false;
}

bool NullSession::signed_in()
{
    sign_in_absent();
    return false;
}

FreshSession NullSession::fresh_access_token(std::uint64_t)
{
    sign_in_absent();
    return std::unexpected(ov::backend::AuthError{ov::backend::AuthError::Kind::Failed, "signing in is not available"});
}

void NullSession::sign_out_after_expiry()
{
    sign_in_absent();
}

} // namespace ov::app::recording
