#pragma once

// Where the sign-in is kept between runs. The desktop keyring and the fallback
// file come later; until then the application keeps it in memory only.

#include "backend/session.hpp"

#include <mutex>
#include <optional>

namespace ov::backend {

class SessionStore {
public:
    virtual ~SessionStore() = default;
    // Saves the session, or clears the saved one when given none. Failures are the store's to log.
    virtual void save_session(const std::optional<Session>& session) = 0;
    virtual std::optional<Session> load_session() = 0;
};

class MemorySessionStore final : public SessionStore {
public:
    void save_session(const std::optional<Session>& session) override
    {
        std::lock_guard lock(mutex_);
        ++saves_;
        text_ = session ? std::optional(write_session(*session)) : std::nullopt;
    }

    std::optional<Session> load_session() override
    {
        std::lock_guard lock(mutex_);
        return text_ ? read_stored_session(*text_) : std::nullopt;
    }

    int saves() const
    {
        std::lock_guard lock(mutex_);
        return saves_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_{};
    int saves_ = 0;
};

} // namespace ov::backend
