/*
 * Checks how one portal request ends when the portal accepts the call but its Response never
 * comes. The fixture runs a private bus with a stub portal told not to answer CreateSession, so a
 * request stays open until its limits end it. The tests end it by a deadline and by a stop token,
 * and check how each shows in the failure.
 */
#include "platform/dbus/portal_request.hpp"

#include "support/bus_connection.hpp"
#include "support/dbus_daemon.hpp"
#include "support/stub_portal.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;
using ov::platform::dbus::portal_request;
using ov::platform::dbus::PortalRequestLimits;

// CreateSession's parameters for a handle token.
GVariant* create_parameters(const std::string& token)
{
    // Both options carry the same token. g_variant_new takes over the builder's contents, so no
    // separate clear is needed.
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
    return g_variant_new("(a{sv})", &options);
}

// A request the stub portal accepts but never answers (its dialog stays open).
class UnansweredPortalRequest : public ::testing::Test {
protected:
    std::expected<ov::platform::dbus::Variant, ov::platform::dbus::PortalFailure>
    create_session(const PortalRequestLimits& limits)
    {
        return portal_request(bus_.get(), "org.freedesktop.portal.RemoteDesktop", "CreateSession", create_parameters,
                              limits);
    }

    ov::test::TempDir dir_;
    ov::test::DbusDaemon daemon_{dir_.path(), ov::test::DbusDaemon::Role::Session};
    ov::test::StubPortal portal_{daemon_.address(), {.answer_create = false}};
    ov::test::BusConnection bus_ = ov::test::connect_bus(daemon_.address(), nullptr);
};

TEST_F(UnansweredPortalRequest, ItsDeadlineEndsItAsTimedOut)
{
    auto answer = create_session({.deadline = std::chrono::steady_clock::now() + 200ms});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().timed_out);
    // No response code is present, which sets a timeout apart from a dialog that was answered with
    // a refusal.
    EXPECT_FALSE(answer.error().response);
    EXPECT_EQ(answer.error().description, "no answer to CreateSession");
}

TEST_F(UnansweredPortalRequest, AStopRequestEndsItAsStoppedAndTheTextCallerHearsStopped)
{
    std::stop_source stop;
    auto waiting = std::async(std::launch::async, [&] { return create_session({.stop = stop.get_token()}); });
    // Waits until the portal has the call, so the stop reaches a request that is already under way
    // and not one yet to begin.
    ASSERT_TRUE(portal_.wait_for_call("CreateSession"));
    stop.request_stop();
    const auto answer = waiting.get();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().stopped);
    EXPECT_FALSE(answer.error().timed_out);

    // A token stopped beforehand covers the other order, where the stop comes before the request.
    std::stop_source before;
    before.request_stop();
    const auto text = ov::platform::dbus::call_portal_request(bus_.get(), "org.freedesktop.portal.RemoteDesktop",
                                                              "CreateSession", create_parameters, before.get_token());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "stopped");
}

} // namespace
