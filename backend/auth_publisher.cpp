/*
 * Turns changes of the session into "auth-state-changed" events and follow-up jobs. A coroutine
 * waits on the receiver and passes the latest value to Actions, which the on_signed_in and
 * on_signed_out calls also use directly. Jobs of a sign-in go to the blocking pool, while the
 * clean-up of a sign-out runs in place.
 */
#include "backend/auth_publisher.hpp"

#include "backend/background.hpp"
#include "core/log/log.hpp"

namespace ov::backend {

namespace {

const auto& account_log()
{
    static const auto log = ov::log::get("orvane_lib::account");
    return log;
}

} // namespace

struct AuthStatePublisher::Actions {
    core::async::Runtime& runtime;
    EventEmitter emit;
    SignInFollowUps follow_ups;
    std::atomic<bool> platform_reported{false};

    // An empty function is skipped, so a follow-up may be left unset. Jobs are started in order
    // but not waited for, so one must not rely on an earlier one having finished.
    void start(const std::function<void()>& work)
    {
        if (work)
            spawn_blocking_detached(runtime, work);
    }

    void signed_in(const Session& session)
    {
        account_log()->info("Signed in");
        // exchange returns the old value, so a repeated signed_in reports nothing until signed_out
        // has cleared the flag.
        if (!platform_reported.exchange(true))
            start(follow_ups.report_platform);
        start(follow_ups.download_preferences);
        start(follow_ups.request_transcription_ticket);
        if (emit)
            emit("auth-state-changed", auth_state_payload(session.user));
        start(follow_ups.retry_kept_take);
    }

    void signed_out()
    {
        account_log()->info("Signed out");
        platform_reported.store(false);
        // Called before the event is emitted, so listeners hear of the sign-out after the abort
        // was requested.
        if (follow_ups.abort_live_upload)
            follow_ups.abort_live_upload();
        if (follow_ups.reset_indicator_retry_state)
            follow_ups.reset_indicator_retry_state();
        if (emit)
            emit("auth-state-changed", auth_state_payload(std::nullopt));
    }
};

namespace {

// Changes that pile up while one is handled fold into the latest value.
asio::awaitable<void> publish_auth_state(std::shared_ptr<AuthStatePublisher::Actions> actions,
                                         SessionState::Receiver receiver)
{
    while (co_await receiver.changed()) {
        const std::optional<Session> session = receiver.get_and_mark_seen();
        if (session)
            actions->signed_in(*session);
        else
            actions->signed_out();
    }
}

} // namespace

Json auth_state_payload(const std::optional<User>& user)
{
    Json payload = Json::object();
    payload["authenticated"] = user.has_value();
    payload["user"] = user ? serialize_user(*user) : Json(nullptr);
    return payload;
}

AuthStatePublisher::AuthStatePublisher(core::async::Runtime& runtime, SessionState::Receiver receiver, EventEmitter emit,
                                       SignInFollowUps follow_ups)
    : actions_(std::make_shared<Actions>(runtime, std::move(emit), std::move(follow_ups)))
{
    // The coroutine shares ownership of the actions, so they stay valid for as long as it runs.
    task_ = runtime.spawn(publish_auth_state(actions_, std::move(receiver)));
}

AuthStatePublisher::~AuthStatePublisher()
{
    task_.abort();
}

void AuthStatePublisher::on_signed_in(const Session& session)
{
    actions_->signed_in(session);
}

void AuthStatePublisher::on_signed_out()
{
    actions_->signed_out();
}

} // namespace ov::backend
