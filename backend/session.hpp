#pragma once

// The records of a sign-in: who is signed in and the tokens of the session,
// read from the authentication service's reply and written to and read back
// from storage.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov::backend {

struct User {
    std::string id{};            // the only field that tells one user from another
    std::string email{};
    std::string created_at{};
    std::string updated_at{};

    bool operator==(const User&) const = default;
};

struct Session {
    std::string access_token{};
    std::string refresh_token{};
    std::int64_t expires_at = 0;   // Unix seconds; 0 when unknown
    User user{};

    bool operator==(const Session&) const = default;
};

// The session in the authentication service's reply (verification or refresh);
// nothing when the reply holds no usable session. `now_secs` is the wall clock in
// Unix seconds, for a reply that gives only `expires_in`.
std::optional<Session> session_from_reply(const nlohmann::ordered_json& reply, std::int64_t now_secs);

// A stored session: every field present, types strict, no key twice, nothing but
// white space after the value. Nothing for any other text.
std::optional<Session> read_stored_session(std::string_view text);

// Compact JSON, keys in a fixed order, non-ASCII text unescaped.
std::string write_session(const Session& session);

// The user as the pages see it: "id", "email", "created_at", "updated_at".
nlohmann::ordered_json serialize_user(const User& user);

// The wall clock in whole Unix seconds and milliseconds; 0 before 1970.
std::int64_t unix_seconds_now();
std::int64_t unix_millis_now();

} // namespace ov::backend
