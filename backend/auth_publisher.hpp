#pragma once

// Turns each change of the signed-in user into the application's responses:
// auth-state-changed for the pages, and the work a signed-in user needs or a
// signed-out user must not continue.

#include "backend/errors.hpp"
#include "backend/session_state.hpp"
#include "core/async/join_handle.hpp"
#include "core/async/runtime.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace ov::backend {

// Sends one named event with its payload to the main page (through its queue).
using EventEmitter = std::function<void(std::string name, Json payload)>;

// What other subsystems do on a sign-in change. Each is optional; the started
// ones run on the blocking pool and are not waited for.
struct SignInFollowUps {
    std::function<void()> report_platform{};               // once per signed-in period
    std::function<void()> download_preferences{};
    std::function<void()> request_transcription_ticket{};
    std::function<void()> retry_kept_take{};               // checks its own conditions
    std::function<void()> abort_live_upload{};             // on sign-out
    std::function<void()> reset_indicator_retry_state{};   // on sign-out
};

// {"authenticated": bool, "user": user or null}
Json auth_state_payload(const std::optional<User>& user);

// The publishing task: started with a receiver whose current value counts as seen,
// it runs until the session holder is gone or the publisher is dropped.
class AuthStatePublisher {
public:
    AuthStatePublisher(core::async::Runtime& runtime, SessionState::Receiver receiver, EventEmitter emit,
                       SignInFollowUps follow_ups);
    ~AuthStatePublisher();

    AuthStatePublisher(const AuthStatePublisher&) = delete;
    AuthStatePublisher& operator=(const AuthStatePublisher&) = delete;

    // The signed-in actions; the start-up restore runs them once itself.
    void on_signed_in(const Session& session);
    void on_signed_out();

    struct Actions;

private:
    std::shared_ptr<Actions> actions_;   // shared with the task, which may outlive an abort by a step
    core::async::JoinHandle<void> task_;
};

} // namespace ov::backend
