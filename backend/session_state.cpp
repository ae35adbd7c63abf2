#include "backend/session_state.hpp"

#include <utility>

namespace ov::backend {

SessionState::SessionState() : SessionState(Channel::channel(std::nullopt)) {}

SessionState::SessionState(std::pair<Channel::Sender, Channel::Receiver> channel) : sender_(std::move(channel.first)) {}

void SessionState::set_session(std::optional<Session> session)
{
    sender_.send_if_modified([&](std::optional<Session>& current) {
        const bool changed = current.has_value() != session.has_value()
                             || (current && session && current->user.id != session->user.id);
        // Stored in any case: renewed tokens are seen by readers without waking anyone.
        current = std::move(session);
        return changed;
    });
}

std::optional<Session> SessionState::take_session()
{
    std::optional<Session> old;
    sender_.send_if_modified([&](std::optional<Session>& current) {
        old = std::exchange(current, std::nullopt);
        return old.has_value();
    });
    return old;
}

std::optional<Session> SessionState::session_expiry_snapshot() const
{
    return sender_.get();
}

std::optional<std::string> SessionState::current_access_token() const
{
    return sender_.read([](const std::optional<Session>& value) -> std::optional<std::string> {
        if (!value || value->access_token.empty())
            return std::nullopt;
        return value->access_token;
    });
}

std::optional<User> SessionState::current_user() const
{
    return sender_.read([](const std::optional<Session>& value) -> std::optional<User> {
        if (!value)
            return std::nullopt;
        return value->user;
    });
}

bool SessionState::has_session() const
{
    return sender_.read([](const std::optional<Session>& value) { return value.has_value(); });
}

std::uint64_t SessionState::version() const
{
    return sender_.version();
}

SessionState::Receiver SessionState::subscribe() const
{
    Receiver receiver = sender_.subscribe();
    (void)receiver.get_and_mark_seen();
    return receiver;
}

} // namespace ov::backend
