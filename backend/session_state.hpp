#pragma once

// The one current session, on a watch channel whose lock is held only while a
// value is copied or replaced. Receivers are woken only when the signed-in user
// changes (sign-in, sign-out, another user), not when a refresh renews the tokens.

#include "backend/session.hpp"
#include "core/async/watch.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ov::backend {

class SessionState {
    using Channel = core::async::Watch<std::optional<Session>>;

public:
    // Awaits changes of the signed-in user: `co_await receiver.changed()`, then
    // `receiver.get_and_mark_seen()`. Reports Closed once the holder is gone.
    using Receiver = Channel::Receiver;

    SessionState();

    // Stores the value; publishes a change only when the signed-in user changed.
    void set_session(std::optional<Session> session);
    // Removes and answers the session; publishes a change when there was one.
    std::optional<Session> take_session();

    std::optional<Session> session_expiry_snapshot() const;
    // None when signed out and when the token is empty.
    std::optional<std::string> current_access_token() const;
    std::optional<User> current_user() const;
    bool has_session() const;
    std::uint64_t version() const;

    // A receiver that counts the current value as seen.
    Receiver subscribe() const;

private:
    explicit SessionState(std::pair<Channel::Sender, Channel::Receiver> channel);

    Channel::Sender sender_;
};

} // namespace ov::backend
