/*
 * Answers GET and PUT on the preferences path from one stored document, which a test can preset,
 * read back or hide behind a failure status. Both routes pass the same refusal check before they
 * touch the document, and they share it with the test's calls under one mutex. The list of uploads
 * comes from the service's record of requests instead, picked by method and not by how each was
 * answered.
 */
#include "stand_in_preferences.hpp"

#include <mutex>

namespace ov::test {

namespace {

constexpr const char* kPath = "/api/users/preferences";

} // namespace

struct StandInPreferences::State {
    mutable std::mutex mutex;
    // Empty means that nothing is stored, which GET reports as a null; a stored empty object is a
    // different answer.
    std::optional<Json> document;
    int failure_status = 0;
};

StandInPreferences::StandInPreferences(StandInService& service)
    : service_(service), state_(std::make_shared<State>())
{
    // The token check comes first, so a request without a bearer token gets 401 even while a
    // failure is set. The lock ends with this lambda, which lets the handlers take the mutex
    // again.
    auto refusal = [state = state_](const RecordedRequest& request) -> std::optional<ScriptedReply> {
        if (!request.header("authorization").starts_with("Bearer "))
            return ScriptedReply{.status = 401, .body = R"({"error":"Unauthorized"})"};
        std::lock_guard lock(state->mutex);
        if (state->failure_status != 0)
            return ScriptedReply{.status = state->failure_status, .body = R"({"error":"Preferences unavailable"})"};
        return std::nullopt;
    };
    service.on("GET", kPath, [state = state_, refusal](const RecordedRequest& request) {
        if (auto refused = refusal(request))
            return *refused;
        std::lock_guard lock(state->mutex);
        Json body = {{"success", true}, {"data", {{"preferences", state->document.value_or(Json(nullptr))}}}};
        return ScriptedReply{.body = body.dump()};
    });
    service.on("PUT", kPath, [state = state_, refusal](const RecordedRequest& request) {
        if (auto refused = refusal(request))
            return *refused;
        const Json sent = Json::parse(request.body, nullptr, false);
        // A malformed body parses to a discarded value, which is no object, so it gets the same
        // 400 as a missing member and the stored document stays as it was.
        if (!sent.is_object() || !sent.contains("preferences") || !sent["preferences"].is_object())
            return ScriptedReply{.status = 400, .body = R"({"error":"preferences missing"})"};
        std::lock_guard lock(state->mutex);
        // Only the inner object is kept: {"preferences":{"a":1}} stores {"a":1}.
        state->document = sent["preferences"];
        Json body = {{"success", true}, {"data", {{"preferences", *state->document}}}};
        return ScriptedReply{.body = body.dump()};
    });
}

void StandInPreferences::store(std::optional<Json> document)
{
    std::lock_guard lock(state_->mutex);
    state_->document = std::move(document);
}

std::optional<StandInPreferences::Json> StandInPreferences::stored() const
{
    std::lock_guard lock(state_->mutex);
    return state_->document;
}

void StandInPreferences::fail_with(int status)
{
    std::lock_guard lock(state_->mutex);
    // Stays in force for both routes until it is set back to 0.
    state_->failure_status = status;
}

std::vector<StandInPreferences::Json> StandInPreferences::uploads() const
{
    std::vector<Json> bodies;
    for (const auto& request : service_.requests_to(kPath)) {
        // GET uses the same path, so the method tells uploads apart. A malformed body still adds a
        // discarded value, which keeps one entry for each PUT.
        if (request.method == "PUT")
            bodies.push_back(Json::parse(request.body, nullptr, false));
    }
    return bodies;
}

} // namespace ov::test
