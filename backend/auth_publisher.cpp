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

Json auth_state_payload(const std::optional<User>& user)
{
    Json payload = Json::object();
    payload["authenticated"] = user.has_value();
    payload["user"] = user ? serialize_user(*user) : Json(nullptr);
    return payload;
}

AuthStatePublisher::AuthStatePublisher(core::async::Runtime& runtime, SessionReceiver receiver, EventEmitter emit,
                                       SignInFollowUps follow_ups)
    : runtime_(runtime),
      receiver_(std::move(receiver)),
      emit_(std::move(emit)),
      follow_ups_(std::move(follow_ups)),
      thread_("ov-auth-publish", [this](std::stop_token stop) { run(stop); })
{
}

AuthStatePublisher::~AuthStatePublisher() = default;   // the thread stops and is joined first

void AuthStatePublisher::start(const std::function<void()>& work)
{
    if (work)
        spawn_blocking_detached(runtime_, work);
}

void AuthStatePublisher::on_signed_in(const Session& session)
{
    account_log()->info("Signed in");
    if (!platform_reported_.exchange(true))
        start(follow_ups_.report_platform);
    start(follow_ups_.download_preferences);
    start(follow_ups_.request_transcription_ticket);
    if (emit_)
        emit_("auth-state-changed", auth_state_payload(session.user));
    start(follow_ups_.retry_kept_take);
}

void AuthStatePublisher::on_signed_out()
{
    account_log()->info("Signed out");
    platform_reported_.store(false);
    if (follow_ups_.abort_live_upload)
        follow_ups_.abort_live_upload();
    if (follow_ups_.reset_indicator_retry_state)
        follow_ups_.reset_indicator_retry_state();
    if (emit_)
        emit_("auth-state-changed", auth_state_payload(std::nullopt));
}

void AuthStatePublisher::run(std::stop_token stop)
{
    // Changes that pile up while one is handled fold into the latest value.
    while (receiver_.wait_for_change(stop)) {
        auto session = receiver_.read_and_mark_seen();
        if (session)
            on_signed_in(*session);
        else
            on_signed_out();
    }
}

} // namespace ov::backend
