// The table the groups register their commands in: what each kind of command
// answers while the application lives and once it is gone.

#include "app/command_table/command_table.hpp"

#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <utility>

namespace ov::app::command_table {
namespace {

using ov::webview::CommandReply;
using ov::webview::CommandRequest;
using ov::webview::CommandResult;
using ov::webview::Json;

// The table is built from the three members above it, so their order matters: they exist before
// the table and are destroyed after it. Clearing `application` drops the rig's own reference,
// which is how the tests end the application while the registry still takes requests.
struct TableRig {
    ov::core::async::Runtime runtime{{.workers = 2}};
    ov::webview::CommandRegistry registry;
    std::shared_ptr<int> application = std::make_shared<int>(0);
    CommandTable table{registry, runtime, application};

    std::future<CommandResult> start(std::string name, Json args = Json::object())
    {
        // The reply callback shares ownership of the promise, so the promise outlives this call
        // when the answer comes from a worker thread.
        auto answer = std::make_shared<std::promise<CommandResult>>();
        auto future = answer->get_future();
        registry.dispatch(
            {name, std::move(args), "main",
             CommandReply(name, [answer](CommandResult result) { answer->set_value(std::move(result)); })},
            "orvane://localhost/index.html", ov::webview::PageAccessRules{}, runtime.executor());
        return future;
    }
};

// The answer as a page would read it: the value, or the error text.
std::string answer_text(const CommandResult& answer)
{
    return answer ? answer->dump() : "error: " + answer.error();
}

asio::awaitable<CommandResult> answer_on_its_own_task(Json args)
{
    co_return args;
}

TEST(CommandTable, EachKindAnswersWhileTheApplicationLivesAndOnlyTheSyncOnesOnceItIsGone)
{
    // Each row registers the same echo under the same name through one `add_*` method, so the last
    // column holds the only expected difference between the kinds.
    const struct {
        const char* kind;
        void (*add)(CommandTable&);
        bool answers_when_gone;
    } cases[] = {
        {"sync",
         [](CommandTable& t) { t.add_sync("get_app_version", [](const Json& args) -> CommandResult { return args; }); },
         true},
        {"request",
         [](CommandTable& t) {
             t.add_request("get_app_version",
                           [](const CommandRequest& request) -> CommandResult { return request.args; });
         },
         true},
        {"blocking",
         [](CommandTable& t) {
             t.add_blocking("get_app_version", [](const Json& args) -> CommandResult { return args; });
         },
         false},
        {"async", [](CommandTable& t) { t.add_async("get_app_version", answer_on_its_own_task); }, false},
    };
    // The non-ASCII text also shows that arguments reach the command and come back unchanged.
    const Json args = {{"text", "grüße"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TableRig rig;
        c.add(rig.table);
        EXPECT_EQ(answer_text(rig.start("get_app_version", args).get()), args.dump());
        // The answered command lets the application go once its task has ended.
        const std::weak_ptr<int> watched = std::exchange(rig.application, nullptr);
        // The answer can arrive before the task has dropped its reference, so the test waits for
        // expiry; asking again earlier could still find the application alive.
        ASSERT_TRUE(ov::test::wait_until([&] { return watched.expired(); }));
        const std::string gone = c.answers_when_gone ? args.dump() : "error: " + std::string(kShuttingDownText);
        EXPECT_EQ(answer_text(rig.start("get_app_version", args).get()), gone);
    }
}

TEST(CommandTable, ARunningBlockingCommandKeepsTheApplicationUntilItHasAnswered)
{
    TableRig rig;
    std::promise<void> running;
    std::promise<void> go_on;
    // The command holds the application only weakly, so a live pointer seen inside it proves that
    // someone else keeps the application.
    rig.table.add_blocking("get_app_version",
                           [&, watched = std::weak_ptr<int>(rig.application),
                            release = go_on.get_future().share()](const Json&) -> CommandResult {
                               running.set_value();
                               release.wait();
                               return !watched.expired();
                           });
    auto reply = rig.start("get_app_version");
    // The command must be inside its body before the reference is dropped; otherwise it could find
    // the application gone and answer with the shutdown text. Only after the drop is it released,
    // so its check runs when the rig no longer holds the application.
    running.get_future().wait();
    rig.application.reset();
    go_on.set_value();
    EXPECT_EQ(answer_text(reply.get()), "true");
}

} // namespace
} // namespace ov::app::command_table
