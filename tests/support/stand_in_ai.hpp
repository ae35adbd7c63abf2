#pragma once

#include "stand_in_service.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ov::test {

// The AI routes of the web service on a StandInService: HEAD /healthz, which
// answers 200 while the service is up and 503 while it is down, and POST
// /api/ai/process-ai, which answers scripted replies in order and then the
// default answer.
class StandInAi {
public:
    explicit StandInAi(StandInService& service);

    StandInAi(const StandInAi&) = delete;
    StandInAi& operator=(const StandInAi&) = delete;

    // The health endpoint's status: 200 when up, 503 when down.
    void set_up(bool up);
    // The next `probes` health probes answer 503, later ones 200.
    void down_for(int probes);
    int health_probes() const;

    // Replies for the next requests, one each, before the default answer.
    void script(std::vector<ScriptedReply> replies);
    // The answer once the script has run out: {"success":true,"data":{"response":<text>}}.
    void answer_with(std::string text);

    // Runs on the service's thread whenever an AI request arrives, before it is answered.
    void on_request(std::function<void()> hook);

    static ScriptedReply answer(const std::string& text);
    static ScriptedReply failure(int status, const std::string& error);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace ov::test
