#pragma once

#include "stand_in_service.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace ov::test {

// The web service's stored preferences of one account on a StandInService:
// GET /api/users/preferences answers {"data": {"preferences": <document or null>}}
// and PUT stores the body's `preferences`. Both ask for a bearer token.
class StandInPreferences {
public:
    using Json = nlohmann::ordered_json;

    explicit StandInPreferences(StandInService& service);

    // The stored document; none answers null.
    void store(std::optional<Json> document);
    std::optional<Json> stored() const;

    // Answers every request with this status and an error body; 0 answers normally again.
    void fail_with(int status);

    // The bodies of the PUT requests received, in order.
    std::vector<Json> uploads() const;

private:
    struct State;
    StandInService& service_;
    std::shared_ptr<State> state_;
};

} // namespace ov::test
