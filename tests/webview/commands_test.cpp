#include "webview/commands.hpp"

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace ov::webview {
namespace {

constexpr const char* kOurPage = "orvane://localhost/index.html";

struct Harness {
    asio::thread_pool pool{2};
    CommandRegistry registry;
    PageAccessRules rules;

    Harness()
    {
        rules.grant("plugin:event|listen", {"main", "indicator"})
            .grant("plugin:window|start_dragging", {"main"})
            .grant("plugin:window|close", {"main"})
            .refuse("plugin:window|close");
        registry.add_sync("echo", [](const CommandRequest& r) -> CommandResult { return r.args; });
        registry.add_sync("indicator_ready", [](const CommandRequest&) -> CommandResult { return nullptr; });
    }

    CommandResult call(std::string name, std::string label, Json args = Json::object(),
                       std::string page = kOurPage)
    {
        auto answer = std::make_shared<std::promise<CommandResult>>();
        auto future = answer->get_future();
        CommandRequest request{name, std::move(args), std::move(label),
                               CommandReply(name, [answer](CommandResult r) { answer->set_value(std::move(r)); })};
        registry.dispatch(std::move(request), page, rules, pool.get_executor());
        return future.get();
    }
};

TEST(Commands, RoundTripsTheArgumentsObject)
{
    Harness h;
    const Json args = {{"text", "grüße"}, {"list", {1, 2.5, nullptr, true}}, {"nested", {{"a", {{"b", "c"}}}}}};
    const auto reply = h.call("echo", "main", args);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, args);
}

TEST(Commands, RefusalsAndUnknownNamesAnswerTheirTexts)
{
    Harness h;
    struct {
        const char* name;
        const char* label;
        const char* page;
        const char* error;
    } cases[] = {
        {"nope", "main", kOurPage, "Command nope not found"},
        {"Echo", "main", kOurPage, "Command Echo not found"},
        {"", "main", kOurPage, "Command  not found"},
        {"nope", "indicator", kOurPage, "Command nope not found"},
        // Framework operations pass the rules only where granted; ours implements none of them.
        {"plugin:event|listen", "indicator", kOurPage, "Command plugin:event|listen not found"},
        {"plugin:event|listen", "settings-preview", kOurPage, "Command plugin:event|listen not allowed by ACL"},
        {"plugin:window|start_dragging", "indicator", kOurPage,
         "Command plugin:window|start_dragging not allowed by ACL"},
        {"plugin:window|close", "main", kOurPage, "Command plugin:window|close not allowed by ACL"},
        {"plugin:opener|open_url", "main", kOurPage, "Command plugin:opener|open_url not allowed by ACL"},
        {"echo", "main", "http://127.0.0.1:8000/index.html", "Command echo not allowed by ACL"},
        {"plugin:event|listen", "main", "http://127.0.0.1:8000/index.html",
         "Command plugin:event|listen not allowed by ACL"},
        {"echo", "main", "http://127.0.0.1:8000/index.html", "Command echo not allowed by ACL"},
        {"echo", "main", "orvane://localhost.evil.invalid/", "Command echo not allowed by ACL"},
        {"echo", "main", "orvane://localhost:81/", "Command echo not allowed by ACL"},
        {"echo", "main", "", "Command echo not allowed by ACL"},
    };
    for (const auto& c : cases) {
        const auto reply = h.call(c.name, c.label, Json::object(), c.page);
        ASSERT_FALSE(reply) << c.name << " " << c.label << " " << c.page;
        EXPECT_EQ(reply.error(), c.error);
    }
    // Application commands are open to our pages in any window.
    for (const char* label : {"main", "indicator", "settings-preview"}) {
        EXPECT_TRUE(h.call("indicator_ready", label)) << label;
        EXPECT_TRUE(h.call("echo", label)) << label;
    }
}

TEST(Commands, HandlersRunAsTasksOffTheCallingThreadAndMayAnswerLater)
{
    Harness h;
    std::promise<std::thread::id> ran_on;
    h.registry.add("later", [&](CommandRequest& request) {
        ran_on.set_value(std::this_thread::get_id());
        std::thread([reply = request.reply] { reply(Json("done")); }).detach();
    });
    const auto reply = h.call("later", "main");
    EXPECT_EQ(*reply, "done");
    EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
}

TEST(Commands, OnlyTheFirstAnswerCountsAndAForgottenOneBecomesAnError)
{
    Harness h;
    h.registry.add("twice", [](CommandRequest& request) {
        request.reply(Json(1));
        request.reply(Json(2));
    });
    h.registry.add("never", [](CommandRequest&) {});
    h.registry.add("throws", [](CommandRequest&) { throw std::runtime_error("boom"); });
    EXPECT_EQ(*h.call("twice", "main"), 1);
    EXPECT_EQ(h.call("never", "main").error(), "Command never gave no answer");
    EXPECT_EQ(h.call("throws", "main").error(), "Command throws failed");
}

TEST(CommandsWithoutExecutor, AnswerWithAFailureInsteadOfThrowing)
{
    CommandRegistry registry;
    registry.add_sync("echo", [](const CommandRequest& r) -> CommandResult { return r.args; });
    PageAccessRules rules;
    std::optional<CommandResult> answer;
    registry.dispatch({"echo", Json::object(), "main", CommandReply("echo", [&](CommandResult r) { answer = r; })},
                      kOurPage, rules, asio::any_io_executor());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), "Command echo failed");
}

TEST(ManagedStateTest, HoldsOneObjectPutInOnce)
{
    struct App {
        int value;
    };
    ManagedState state;
    EXPECT_EQ(state.get<App>(), nullptr);
    EXPECT_TRUE(state.manage(std::make_shared<App>(App{7})));
    EXPECT_FALSE(state.manage(std::make_shared<App>(App{8})));
    EXPECT_EQ(state.get<App>()->value, 7);
    EXPECT_EQ(state.get<int>(), nullptr);
}

} // namespace
} // namespace ov::webview
