#pragma once

// The one current session, behind a read-write lock held only while a value is
// copied or replaced. Receivers are woken only when the signed-in user changes
// (sign-in, sign-out, another user), not when a refresh renews the tokens.

#include "backend/session.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>

namespace ov::backend {

class SessionState;

// Waits for changes of one SessionState; remembers the version it last saw.
class SessionReceiver {
public:
    // Waits until a change newer than the last one seen is published. False when the
    // holder is gone or `stop` was requested.
    bool wait_for_change(std::stop_token stop);
    // The current value, marking the current version as seen.
    std::optional<Session> read_and_mark_seen();
    bool has_unseen_change() const;

private:
    friend class SessionState;
    struct Shared;
    SessionReceiver(std::shared_ptr<Shared> shared, std::uint64_t seen) : shared_(std::move(shared)), seen_(seen) {}

    std::shared_ptr<Shared> shared_{};
    std::uint64_t seen_ = 0;
};

class SessionState {
public:
    SessionState();
    ~SessionState();   // closes the channel: receivers stop waiting

    SessionState(const SessionState&) = delete;
    SessionState& operator=(const SessionState&) = delete;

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
    SessionReceiver subscribe() const;

private:
    std::shared_ptr<SessionReceiver::Shared> shared_{};
};

} // namespace ov::backend
