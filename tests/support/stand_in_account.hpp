#pragma once

#include "stand_in_service.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ov::test {

struct StandInAccountOptions {
    std::string code = "123456";        // the one sign-in code every address accepts
    std::int64_t expires_in = 3600;     // seconds of validity of each issued access token
    // Told of every code "sent"; the rig prints it so a person can sign in by hand.
    std::function<void(const std::string& email, const std::string& code)> on_code_sent{};
};

// The authentication-service and web-service routes of a working account on a
// StandInService: sign-in by code for any address, refresh, logout, and the
// account endpoints of the web service, which ask for a token this stand-in issued.
// Tests that need particular answers script single routes over these.
class StandInAccount {
public:
    explicit StandInAccount(StandInService& service, StandInAccountOptions options = {});

    // The authentication service's session reply for one user and token pair.
    static std::string session_reply(const std::string& user_id, const std::string& email,
                                     const std::string& access_token, const std::string& refresh_token,
                                     std::int64_t expires_in);

    int issued_sessions() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace ov::test
