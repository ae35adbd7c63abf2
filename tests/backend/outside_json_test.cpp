// What the backend reads from outside, nested to and past the nesting limit,
// and reply bodies past their size limit.

#include "auth_fixture.hpp"
#include "backend/api_client.hpp"
#include "backend/http.hpp"
#include "backend/session.hpp"
#include "core/json/bounded_parse.hpp"
#include "core/log/log.hpp"
#include "support/deep_json.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ov::backend {
namespace {

using test::nested_arrays;

// One document depth and whether a reader has to accept it; the three nesting tests below share
// the same table.
struct NestingCase {
    std::size_t depth;   // of the whole document
    bool read;
};

// The limit itself is still accepted and one level more is refused. The last row lies far beyond
// it and must be refused in the same orderly way.
const NestingCase kNesting[] = {
    {json::kMaxDepth, true},
    {json::kMaxDepth + 1, false},
    {60'000, false},
};

TEST(OutsideJson, StoredSessionNestedPastTheLimitIsNotASession)
{
    const std::string start = R"({"access_token":"at","refresh_token":"rt","expires_at":1,)"
                              R"("user":{"id":"u1","email":"e","created_at":"c","updated_at":"u","x":)";
    for (const auto& c : kNesting) {
        // The root object and the user object already make two levels, so a total depth of 10
        // would need 8 arrays. The two braces at the end close those objects.
        const auto session = read_stored_session(start + nested_arrays(c.depth - 2) + "}}");
        EXPECT_EQ(session.has_value(), c.read) << c.depth;
    }
}

TEST(OutsideJson, ServiceReplyNestedPastTheLimitIsKeptAsItsText)
{
    for (const auto& c : kNesting) {
        // Only the root object surrounds the arrays here, so one level is taken off instead of
        // two.
        const std::string text = R"({"x":)" + nested_arrays(c.depth - 1) + "}";
        const Json body = reply_body_value(text);
        EXPECT_EQ(body.is_object(), c.read) << c.depth;
        if (!c.read) {
            // A refused reply is not lost: the caller receives a JSON string holding the whole
            // text.
            EXPECT_EQ(body, Json(text)) << c.depth;
        }
    }
}

using OutsideAuthReply = AuthFixture;

TEST_F(OutsideAuthReply, VerificationReplyNestedPastTheLimitGivesNoSession)
{
    for (const auto& c : kNesting) {
        SCOPED_TRACE(c.depth);
        const std::string reply = R"({"access_token":"at-1","expires_in":3600,"refresh_token":"rt-1",)"
                                  R"("user":{"id":"u1","email":"ada@example.com","x":)" +
                                  nested_arrays(c.depth - 2) + "}}";
        service.reply("POST", "/auth/v1/verify", {.status = 200, .body = reply});
        // Created inside the loop, so that an error logged for one depth cannot satisfy the check
        // for the next.
        ov::log::Capture capture;
        const auto user = auth->verify_sign_in_code("ada@example.com", "123456");
        EXPECT_EQ(user.has_value(), c.read);
        EXPECT_EQ(auth->session_state().has_session(), c.read);
        if (!c.read) {
            EXPECT_TRUE(capture.contains(ov::log::Level::Error, "Sign-in code verification returned no session [E-AUTH-04]"));
        }
        // The accepted case leaves a session behind. Without this reset the next, refused case
        // would still find one and fail.
        auth->session_state().set_session(std::nullopt);
    }
}

// A server that would send a gigabyte, counting what it managed to hand over.
class EndlessServer {
public:
    EndlessServer()
    {
        server_.Get("/big", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
                // 64 KiB of spaces, which JSON permits as leading whitespace; 16,384 such chunks
                // would make up the full gigabyte.
                const std::string chunk(64 * 1024, ' ');
                if (served_ >= kTotal || !sink.write(chunk.data(), chunk.size())) {
                    sink.done();
                    return served_ < kTotal;
                }
                // Added only after the sink has taken the chunk, so a write that fails because the
                // client has gone is not counted.
                served_ += chunk.size();
                return true;
            });
        });
        // Binding before the thread starts fixes the port number first, so url() is usable as soon
        // as the constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits until the server accepts requests; otherwise the first one could arrive too early.
        while (!server_.is_running())
            std::this_thread::yield();
    }
    ~EndlessServer()
    {
        // Has to come before the join: the thread sits in listen_after_bind until the server is
        // stopped.
        server_.stop();
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }
    std::size_t served() const { return served_; }

    static constexpr std::size_t kTotal = std::size_t{1} << 30;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Written on the server's threads while the test reads it through served(), hence atomic.
    std::atomic<std::size_t> served_ = 0;
};

TEST(OutsideReplySize, BodyPastItsLimitEndsTheTransferAndIsNotKept)
{
    EndlessServer server;
    HttpClient client;
    constexpr std::size_t kLimit = 1024 * 1024;
    auto reply = client.send({.method = HttpMethod::Get, .url = server.url(), .timeout = 30s, .reply_limit = kLimit});
    ASSERT_TRUE(reply) << http_error_kind(reply.error());
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(reply->body_over_limit);
    // An oversized body is dropped completely, not cut off at the limit, so callers have to look
    // at body_over_limit to tell it from an empty reply.
    EXPECT_TRUE(reply->body.empty());
    // Socket buffers let the server run a little ahead, never to the end.
    EXPECT_LT(server.served(), 64 * kLimit);

    // The same client goes on to the next exchange.
    auto small = client.send({.method = HttpMethod::Get, .url = server.url(), .timeout = 30s, .reply_limit = kLimit});
    ASSERT_TRUE(small);
    EXPECT_TRUE(small->body_over_limit);
}

} // namespace
} // namespace ov::backend
