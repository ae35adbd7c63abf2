#include "backend/session_state.hpp"

namespace ov::backend {

struct SessionReceiver::Shared {
    mutable std::shared_mutex value_lock;
    std::optional<Session> value;

    // Guards `version` and `closed` for the waiters.
    mutable std::mutex notify_lock;
    std::condition_variable_any changed;
    std::uint64_t version = 0;
    bool closed = false;
};

bool SessionReceiver::wait_for_change(std::stop_token stop)
{
    std::unique_lock lock(shared_->notify_lock);
    shared_->changed.wait(lock, stop, [&] { return shared_->closed || shared_->version != seen_; });
    return !shared_->closed && shared_->version != seen_;
}

std::optional<Session> SessionReceiver::read_and_mark_seen()
{
    // The version moves under the write lock, so both are read as one consistent pair.
    std::shared_lock lock(shared_->value_lock);
    std::lock_guard notify(shared_->notify_lock);
    seen_ = shared_->version;
    return shared_->value;
}

bool SessionReceiver::has_unseen_change() const
{
    std::lock_guard lock(shared_->notify_lock);
    return shared_->version != seen_;
}

SessionState::SessionState() : shared_(std::make_shared<SessionReceiver::Shared>()) {}

SessionState::~SessionState()
{
    {
        std::lock_guard lock(shared_->notify_lock);
        shared_->closed = true;
    }
    shared_->changed.notify_all();
}

void SessionState::set_session(std::optional<Session> session)
{
    bool changed = false;
    {
        std::unique_lock lock(shared_->value_lock);
        const auto& old = shared_->value;
        changed = old.has_value() != session.has_value() || (old && session && old->user.id != session->user.id);
        shared_->value = std::move(session);
        if (changed) {
            std::lock_guard notify(shared_->notify_lock);
            ++shared_->version;
        }
    }
    if (changed)
        shared_->changed.notify_all();
}

std::optional<Session> SessionState::take_session()
{
    std::optional<Session> old;
    {
        std::unique_lock lock(shared_->value_lock);
        old = std::exchange(shared_->value, std::nullopt);
        if (old) {
            std::lock_guard notify(shared_->notify_lock);
            ++shared_->version;
        }
    }
    if (old)
        shared_->changed.notify_all();
    return old;
}

std::optional<Session> SessionState::session_expiry_snapshot() const
{
    std::shared_lock lock(shared_->value_lock);
    return shared_->value;
}

std::optional<std::string> SessionState::current_access_token() const
{
    std::shared_lock lock(shared_->value_lock);
    if (!shared_->value || shared_->value->access_token.empty())
        return std::nullopt;
    return shared_->value->access_token;
}

std::optional<User> SessionState::current_user() const
{
    std::shared_lock lock(shared_->value_lock);
    if (!shared_->value)
        return std::nullopt;
    return shared_->value->user;
}

bool SessionState::has_session() const
{
    std::shared_lock lock(shared_->value_lock);
    return shared_->value.has_value();
}

std::uint64_t SessionState::version() const
{
    std::lock_guard lock(shared_->notify_lock);
    return shared_->version;
}

SessionReceiver SessionState::subscribe() const
{
    std::lock_guard lock(shared_->notify_lock);
    return SessionReceiver(shared_, shared_->version);
}

} // namespace ov::backend
