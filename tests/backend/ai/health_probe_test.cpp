#include "backend/ai/health_probe.hpp"
#include "backend/ai/process_ai.hpp"
#include "support/stand_in_ai.hpp"
#include "support/stand_in_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace ov::backend::ai {
namespace {

using namespace std::chrono_literals;

// The probe against the stand-in.
class HealthProbeTest : public ::testing::Test {
protected:
    test::StandInService service;
    test::StandInAi stand_in{service};
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
};

TEST_F(HealthProbeTest, RealWaitWakesAsSoonAsItIsCancelled)
{
    std::stop_source stop;
    std::jthread canceller([&] { stop.request_stop(); });
    EXPECT_FALSE(sleep_unless_stopped(std::chrono::hours(1), stop.get_token()));
    EXPECT_TRUE(sleep_unless_stopped(1ms, {}));
}

TEST_F(HealthProbeTest, AnyAnswerOfTheServiceCountsAsReachable)
{
    struct Case {
        int status;
        bool reachable;
    };
    for (const Case c : {Case{200, true}, Case{204, true}, Case{404, true}, Case{499, true}, Case{500, false},
                         Case{503, false}}) {
        SCOPED_TRACE(c.status);
        service.reply("HEAD", "/healthz", {.status = c.status});
        EXPECT_EQ(probe_health(*http, service.base_url(), 2s), c.reachable);
    }
    EXPECT_FALSE(probe_health(*http, "http://127.0.0.1:1", 2s));
}

} // namespace
} // namespace ov::backend::ai
