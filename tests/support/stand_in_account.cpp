#include "stand_in_account.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <set>

namespace ov::test {

using Json = nlohmann::ordered_json;

// The mutex guards everything here but options, which is filled before the first route is
// registered and only read after that. It is not recursive, and issue() and authorised() lock it
// themselves, so neither may be called with it held.
struct StandInAccount::State {
    StandInAccountOptions options;
    std::mutex mutex;
    int issued = 0;
    std::map<std::string, std::string> refresh_to_email;   // refresh token → e-mail
    std::set<std::string> access_tokens;
    Json preferences = Json::object();

    // Derived from the address, so a refreshed session keeps the user id that the sign-in gave.
    static std::string user_id(const std::string& email) { return "user-" + std::to_string(std::hash<std::string>{}(email) % 1000000); }

    // New tokens for one address; the reply the service sends for a verified code or a refresh.
    std::string issue(const std::string& email)
    {
        std::lock_guard lock(mutex);
        // One counter numbers both tokens and counts the sessions: the first call gives access-1
        // and refresh-1, the second access-2 and refresh-2.
        ++issued;
        const std::string access = "access-" + std::to_string(issued);
        const std::string refresh = "refresh-" + std::to_string(issued);
        // Earlier tokens stay in the set, so a refresh does not revoke the access token before it.
        // Expiry is only reported to the client and not enforced here; a token goes when logout
        // erases it.
        access_tokens.insert(access);
        refresh_to_email[refresh] = email;
        return session_reply(user_id(email), email, access, refresh, options.expires_in);
    }

    bool authorised(const RecordedRequest& request)
    {
        const std::string header = request.header("Authorization");
        std::lock_guard lock(mutex);
        // The prefix is 7 characters with its space. It has to be tested first, because substr(7)
        // throws on a shorter header, such as the empty one.
        return header.starts_with("Bearer ") && access_tokens.contains(header.substr(7));
    }
};

namespace {

Json body_of(const RecordedRequest& request)
{
    // With exceptions turned off, a malformed body parses to a discarded value; the empty object
    // put in its place makes each member look absent.
    Json body = Json::parse(request.body, nullptr, false);
    return body.is_discarded() ? Json::object() : body;
}

std::string text_member(const Json& body, const char* name)
{
    // The contains test must precede the lookup, since operator[] on a const object is undefined
    // for a missing key. Callers cannot tell an absent member from an empty or non-string one.
    return body.is_object() && body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : "";
}

ScriptedReply json_reply(int status, const Json& body)
{
    return ScriptedReply{.status = status, .body = body.dump()};
}

ScriptedReply unauthorised()
{
    return json_reply(401, Json{{"error", "Unauthorized"}});
}

} // namespace

std::string StandInAccount::session_reply(const std::string& user_id, const std::string& email,
                                          const std::string& access_token, const std::string& refresh_token,
                                          std::int64_t expires_in)
{
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    Json reply = Json::object();
    reply["access_token"] = access_token;
    reply["token_type"] = "bearer";
    reply["expires_in"] = expires_in;
    // An absolute time in Unix seconds, while expires_in is a duration: at 1000 with 3600 to run,
    // this is 4600.
    reply["expires_at"] = now + expires_in;
    reply["refresh_token"] = refresh_token;
    reply["user"] = Json{{"id", user_id}, {"aud", "authenticated"}, {"email", email},
                         {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-02T00:00:00Z"}};
    return reply.dump();
}

int StandInAccount::issued_sessions() const
{
    std::lock_guard lock(state_->mutex);
    return state_->issued;
}

StandInAccount::StandInAccount(StandInService& service, StandInAccountOptions options)
    : state_(std::make_shared<State>())
{
    state_->options = std::move(options);
    auto state = state_;

    service.on("POST", "/auth/v1/otp", [state](const RecordedRequest& request) {
        const std::string email = text_member(body_of(request), "email");
        if (email.empty())
            return json_reply(422, Json{{"code", 422}, {"error_code", "validation_failed"}, {"msg", "An email address is required"}});
        // Called without the mutex, so the callback may use issued_sessions(), and before the
        // reply, so the code is known by the time the client sees the 200.
        if (state->options.on_code_sent)
            state->options.on_code_sent(email, state->options.code);
        return json_reply(200, Json::object());
    });
    service.on("POST", "/auth/v1/verify", [state](const RecordedRequest& request) {
        const Json body = body_of(request);
        // Only the code is compared, so an address can be verified without asking for a code
        // first.
        if (text_member(body, "token") != state->options.code)
            return json_reply(403, Json{{"code", 403}, {"error_code", "otp_expired"},
                                        {"msg", "Token has expired or is invalid"}});
        return ScriptedReply{.status = 200, .body = state->issue(text_member(body, "email"))};
    });
    service.on("POST", "/auth/v1/token", [state](const RecordedRequest& request) {
        const std::string refresh = text_member(body_of(request), "refresh_token");
        std::string email;
        {
            // The lock has its own scope because issue() below takes the same mutex and would
            // deadlock if it were still held.
            std::lock_guard lock(state->mutex);
            auto it = state->refresh_to_email.find(refresh);
            if (it != state->refresh_to_email.end()) {
                email = it->second;
                state->refresh_to_email.erase(it);   // refresh tokens are single-use
            }
        }
        // An unknown token and a spent one both end here: refresh-1 works once and brings
        // refresh-2, and a second try with refresh-1 gets this 400.
        if (email.empty())
            return json_reply(400, Json{{"error", "invalid_grant"},
                                        {"error_description", "Invalid Refresh Token: Refresh Token Not Found"}});
        return ScriptedReply{.status = 200, .body = state->issue(email)};
    });
    service.on("POST", "/auth/v1/logout", [state](const RecordedRequest& request) {
        const std::string header = request.header("Authorization");
        std::lock_guard lock(state->mutex);
        // A missing or unknown token erases nothing and still gets the 204.
        if (header.starts_with("Bearer "))
            state->access_tokens.erase(header.substr(7));
        return ScriptedReply{.status = 204, .content_type = "text/plain"};
    });

    // The reference to the service is used only while the constructor runs; the registered handler
    // keeps its own copies of state and answer. authorised() has released the mutex by the time
    // answer runs, so the preferences handlers can lock it again.
    const auto guarded = [&service, state](const std::string& method, const std::string& path, auto answer) {
        service.on(method, path, [state, answer](const RecordedRequest& request) {
            return state->authorised(request) ? answer(request) : unauthorised();
        });
    };
    guarded("DELETE", "/api/users/me", [](const RecordedRequest&) { return json_reply(200, Json{{"success", true}}); });
    guarded("GET", "/api/ai/usage", [](const RecordedRequest& request) {
        Json data = Json{{"days", request.query_value("days")}, {"words", 0}, {"transcriptions", 0}};
        return json_reply(200, Json{{"success", true}, {"data", data}});
    });
    guarded("GET", "/api/users/heard-from",
            [](const RecordedRequest&) { return json_reply(200, Json{{"success", true}, {"ask", true}}); });
    guarded("PUT", "/api/users/heard-from", [](const RecordedRequest&) { return json_reply(200, Json{{"success", true}}); });
    guarded("POST", "/api/users/platform", [](const RecordedRequest&) { return json_reply(200, Json{{"success", true}}); });
    guarded("GET", "/api/users/preferences", [state](const RecordedRequest&) {
        std::lock_guard lock(state->mutex);
        return json_reply(200, Json{{"success", true}, {"preferences", state->preferences}});
    });
    guarded("PUT", "/api/users/preferences", [state](const RecordedRequest& request) {
        std::lock_guard lock(state->mutex);
        // The body replaces the stored document whole, with no merging, and a malformed one leaves
        // an empty object.
        state->preferences = body_of(request);
        return json_reply(200, Json{{"success", true}});
    });
}

} // namespace ov::test
