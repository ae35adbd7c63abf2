#include "backend/auth_publisher.hpp"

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

AuthStatePublisher::AuthStatePublisher(SessionReceiver receiver, EventEmitter emit, SignInFollowUps follow_ups)
    : receiver_(std::move(receiver)),
      emit_(std::move(emit)),
      follow_ups_(std::move(follow_ups)),
      thread_([this](std::stop_token stop) { run(stop); })
{
}

AuthStatePublisher::~AuthStatePublisher()
{
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
}

void AuthStatePublisher::start(const std::function<void()>& work, const char* thread_name)
{
    if (work)
        tasks_.spawn(thread_name, work);
}

void AuthStatePublisher::on_signed_in(const Session& session)
{
    account_log()->info("Signed in");
    if (!platform_reported_.exchange(true))
        start(follow_ups_.report_platform, "ov-platform-report");
    start(follow_ups_.download_preferences, "ov-preferences");
    start(follow_ups_.request_transcription_ticket, "ov-ticket");
    if (emit_)
        emit_("auth-state-changed", auth_state_payload(session.user));
    start(follow_ups_.retry_kept_take, "ov-kept-retry");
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
    ov::log::set_thread_name("ov-auth-publish");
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
