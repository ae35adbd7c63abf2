#include "backend/ai/health_probe.hpp"
#include "support/stand_in_ai.hpp"
#include "support/stand_in_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace ov::backend::ai {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The probe against the stand-in, on a virtual clock that each wait moves on.
class HealthProbeTest : public ::testing::Test {
protected:
    HealthProbeOptions options()
    {
        return HealthProbeOptions{.http = http,
                                  .api_base = service.base_url(),
                                  .now = [this] { return Clock::time_point{} + std::chrono::milliseconds(virtual_ms.load()); },
                                  .sleep = [this](std::chrono::milliseconds d, std::stop_token cancel) {
                                      ++waits;
                                      if (during_wait)
                                          during_wait();
                                      virtual_ms += d.count();
                                      return !cancel.stop_requested();
                                  }};
    }

    test::StandInService service;
    test::StandInAi stand_in{service};
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    std::atomic<std::int64_t> virtual_ms{5'000};
    std::atomic<int> waits{0};
    std::function<void()> during_wait{};
};

TEST_F(HealthProbeTest, ServiceThatComesBackWithinTheWindowIsReportedBack)
{
    stand_in.down_for(3);
    EXPECT_EQ(wait_for_service(options(), {}), HealthWait::Back);
    EXPECT_EQ(stand_in.health_probes(), 4);
    EXPECT_EQ(waits.load(), 4);
    EXPECT_EQ(virtual_ms.load(), 5'000 + 4 * 2'000);
    const auto probes = service.requests_to("/healthz");
    ASSERT_FALSE(probes.empty());
    EXPECT_EQ(probes[0].method, "HEAD");
}

TEST_F(HealthProbeTest, ServiceDownForTheWholeWindowIsGivenUpAfterTheLastProbe)
{
    stand_in.set_up(false);
    EXPECT_EQ(wait_for_service(options(), {}), HealthWait::GaveUp);
    EXPECT_EQ(stand_in.health_probes(), 60);   // at 2 s, 4 s … 120 s
    EXPECT_EQ(virtual_ms.load(), 5'000 + 122'000);
}

TEST_F(HealthProbeTest, CancelStopsTheWaitAtOnce)
{
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(wait_for_service(options(), stop.get_token()), HealthWait::Cancelled);
    EXPECT_EQ(waits.load(), 0);

    stand_in.set_up(false);
    std::stop_source later;
    during_wait = [&] {
        if (waits.load() == 3)
            later.request_stop();
    };
    EXPECT_EQ(wait_for_service(options(), later.get_token()), HealthWait::Cancelled);
    EXPECT_EQ(stand_in.health_probes(), 2);
}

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

TEST(HealthWaitText, ResultsHaveTheirWords)
{
    EXPECT_EQ(to_string(HealthWait::Back), "back");
    EXPECT_EQ(to_string(HealthWait::GaveUp), "gave up");
    EXPECT_EQ(to_string(HealthWait::Cancelled), "cancelled");
}

} // namespace
} // namespace ov::backend::ai
