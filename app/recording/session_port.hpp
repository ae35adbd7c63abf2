#pragma once

// What the recording road asks of the sign-in: whether there is a session,
// a token fresh enough for an upload, and the sign-out once the service found
// the session expired.

#include "backend/auth_client.hpp"
#include "backend/session.hpp"

#include <cstdint>
#include <expected>
#include <optional>

namespace ov::app::recording {

using FreshSession = std::expected<std::optional<ov::backend::Session>, ov::backend::AuthError>;

class SessionPort {
public:
    virtual ~SessionPort() = default;

    // A session is held, whatever its token.
    virtual bool has_session() = 0;
    // A session is held and has an access token.
    virtual bool signed_in() = 0;
    // The session, refreshed first when it has fewer than this many seconds left
    // (the largest value forces a refresh). Blocking.
    virtual FreshSession fresh_access_token(std::uint64_t min_seconds_left) = 0;
    // Ends a session the service found expired.
    virtual void sign_out_after_expiry() = 0;
};

// No sign-in: nobody is signed in and no token can be had.
class NullSession : public SessionPort {
public:
    bool has_session() override;
    bool signed_in() override;
    FreshSession fresh_access_token(std::uint64_t min_seconds_left) override;
    void sign_out_after_expiry() override;
};

} // namespace ov::app::recording
