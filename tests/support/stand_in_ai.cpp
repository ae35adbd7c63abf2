/*
 * Serves a health probe and an AI route whose answers a test can steer while the service runs. The
 * setters and the handlers meet in one state under its mutex, and the handlers share its
 * ownership. An AI request runs the hook first, then takes the next scripted reply or, when none
 * is left, the fallback.
 */
#include "stand_in_ai.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>

namespace ov::test {

struct StandInAi::State {
    std::mutex mutex;
    bool up = true;
    int down_probes = 0;
    int probes = 0;
    std::deque<ScriptedReply> script;
    std::function<void()> on_request;
    ScriptedReply fallback = StandInAi::answer("Stand-in answer.");
};

StandInAi::StandInAi(StandInService& service) : state_(std::make_shared<State>())
{
    service.on("HEAD", "/healthz", [state = state_](const RecordedRequest&) {
        std::lock_guard lock(state->mutex);
        ++state->probes;
        bool up = state->up;
        // The count overrides up while it lasts: after down_for(2) the probes get 503, 503 and
        // then 200.
        if (state->down_probes > 0) {
            --state->down_probes;
            up = false;
        }
        return ScriptedReply{.status = up ? 200 : 503, .body = "", .content_type = "text/plain"};
    });
    service.on("POST", "/api/ai/process-ai", [state = state_](const RecordedRequest&) {
        std::function<void()> hook;
        {
            std::lock_guard lock(state->mutex);
            // Copied out so that the hook runs without the lock. It may then call script() or
            // answer_with() and so shape the reply to this very request; under the lock that would
            // deadlock.
            hook = state->on_request;
        }
        if (hook)
            hook();
        std::lock_guard lock(state->mutex);
        if (state->script.empty())
            return state->fallback;
        ScriptedReply next = std::move(state->script.front());
        state->script.pop_front();
        return next;
    });
}

void StandInAi::set_up(bool up)
{
    std::lock_guard lock(state_->mutex);
    state_->up = up;
    // Drops what is left of an earlier down_for(), which would otherwise still answer 503 after
    // set_up(true).
    state_->down_probes = 0;
}

void StandInAi::down_for(int probes)
{
    std::lock_guard lock(state_->mutex);
    // Needed after set_up(false), or the probes past the count would go on getting 503.
    state_->up = true;
    state_->down_probes = probes;
}

int StandInAi::health_probes() const
{
    std::lock_guard lock(state_->mutex);
    return state_->probes;
}

void StandInAi::script(std::vector<ScriptedReply> replies)
{
    std::lock_guard lock(state_->mutex);
    // Appended behind replies not yet used, so repeated calls extend the script.
    for (auto& reply : replies)
        state_->script.push_back(std::move(reply));
}

void StandInAi::answer_with(std::string text)
{
    std::lock_guard lock(state_->mutex);
    state_->fallback = answer(text);
}

void StandInAi::on_request(std::function<void()> hook)
{
    std::lock_guard lock(state_->mutex);
    state_->on_request = std::move(hook);
}

ScriptedReply StandInAi::answer(const std::string& text)
{
    return ScriptedReply{.status = 200,
                         .body = nlohmann::ordered_json{{"success", true}, {"data", {{"response", text}}}}.dump()};
}

ScriptedReply StandInAi::failure(int status, const std::string& error)
{
    return ScriptedReply{.status = status, .body = nlohmann::ordered_json{{"success", false}, {"error", error}}.dump()};
}

} // namespace ov::test
