#include "backend/session.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ov::backend {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kNow = 1'800'000'000;

std::optional<Session> from_reply(const char* text)
{
    return session_from_reply(Json::parse(text), kNow);
}

constexpr const char* kUser = R"({"id":"u1","email":"a@example.com","created_at":"c","updated_at":"u"})";

std::string reply_with(const std::string& members, const std::string& user = kUser)
{
    return R"({"access_token":"at","refresh_token":"rt",)" + members + R"("user":)" + user + "}";
}

TEST(SessionFromReply, ExpiryComesFromExpiresAtThenExpiresIn)
{
    struct Case {
        std::string members;
        std::optional<std::int64_t> expires_at;   // nothing: no session
    } cases[] = {
        {R"("expires_at":1900000000,"expires_in":3600,)", 1'900'000'000},
        {R"("expires_in":3600,)", kNow + 3600},
        {"", 0},
        {R"("expires_in":null,"expires_at":null,)", 0},
        {R"("expires_in":3600.0,)", std::nullopt},
        {R"("expires_in":"3600",)", std::nullopt},
        {R"("expires_at":1e9,)", std::nullopt},
        {R"("expires_at":9223372036854775808,)", std::nullopt},
        {R"("expires_in":9223372036854775807,)", std::numeric_limits<std::int64_t>::max()},   // saturates
        {R"("expires_in":-5,)", kNow - 5},
    };
    for (const auto& c : cases) {
        auto session = from_reply(reply_with(c.members).c_str());
        ASSERT_EQ(session.has_value(), c.expires_at.has_value()) << c.members;
        if (session) {
            EXPECT_EQ(session->expires_at, *c.expires_at) << c.members;
        }
    }
}

TEST(SessionFromReply, UserNeedsANonEmptyIdAndFillsTheRest)
{
    EXPECT_FALSE(from_reply(reply_with("", "null").c_str()));
    EXPECT_FALSE(from_reply(reply_with("", R"({"email":"a@b"})").c_str()));
    EXPECT_FALSE(from_reply(reply_with("", R"({"id":""})").c_str()));
    EXPECT_FALSE(from_reply(reply_with("", R"({"id":5})").c_str()));

    auto session = from_reply(reply_with("", R"({"id":"u","email":null,"created_at":"c"})").c_str());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user, (User{"u", "", "c", "c"}));
    session = from_reply(reply_with("", R"({"id":"u","created_at":"c","updated_at":""})").c_str());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user.updated_at, "c");
}

TEST(SessionFromReply, TokensAreStrictAndTheAccessTokenMustNotBeEmpty)
{
    EXPECT_FALSE(from_reply(R"({"access_token":"","refresh_token":"rt","user":{"id":"u"}})"));
    EXPECT_FALSE(from_reply(R"({"access_token":1,"refresh_token":"rt","user":{"id":"u"}})"));
    EXPECT_FALSE(from_reply(R"({"refresh_token":"rt","user":{"id":"u"}})"));
    EXPECT_FALSE(from_reply(R"({"access_token":"at","refresh_token":"rt"})"));
    EXPECT_FALSE(from_reply("null"));
    auto session = from_reply(R"({"access_token":"at","refresh_token":"","user":{"id":"u"},"token_type":"bearer"})");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->refresh_token, "");
}

TEST(SessionFromReply, ArrayFormNeedsExactlyFiveValues)
{
    auto session = from_reply(R"(["at","rt",null,1900000000,{"id":"u"}])");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->expires_at, 1'900'000'000);
    EXPECT_FALSE(from_reply(R"(["at","rt",null,1900000000])"));
    EXPECT_FALSE(from_reply(R"(["at","rt",null,1900000000,{"id":"u"},1])"));
}

const Session kSession{"at\"\\\x01\n", "rt-é", -42, User{"u1", "ü@example.com", "2026-01-01", "2026-01-02\t"}};

TEST(StoredSession, WritingThenReadingGivesTheSameSession)
{
    const std::string text = write_session(kSession);
    EXPECT_EQ(text, "{\"access_token\":\"at\\\"\\\\\\u0001\\n\",\"refresh_token\":\"rt-é\",\"expires_at\":-42,"
                    "\"user\":{\"id\":\"u1\",\"email\":\"ü@example.com\",\"created_at\":\"2026-01-01\","
                    "\"updated_at\":\"2026-01-02\\t\"}}");
    EXPECT_EQ(read_stored_session(text), kSession);
    EXPECT_EQ(read_stored_session(text + "\n"), kSession);
    EXPECT_EQ(read_stored_session(" \t" + text + "\r\n "), kSession);
}

TEST(StoredSession, AnythingButACompleteStrictRecordIsRefused)
{
    const std::string user = R"({"id":"u","email":"e","created_at":"c","updated_at":"d"})";
    const std::string good = R"({"access_token":"a","refresh_token":"r","expires_at":1,"user":)" + user + "}";
    ASSERT_TRUE(read_stored_session(good));
    EXPECT_TRUE(read_stored_session(
        R"({"token_type":"bearer","expires_in":5,"access_token":"a","refresh_token":"r","expires_at":1,"user":)" + user + "}"));
    EXPECT_TRUE(read_stored_session(R"(["a","r",1,["u","e","c","d"]])"));

    const std::string refused[] = {
        good + "x",
        good + good,
        R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":1,"user":)" + user + "}",
        R"({"access_token":"a","refresh_token":"r","expires_at":1,"user":{"id":"u","id":"v","email":"e","created_at":"c","updated_at":"d"}})",
        R"({"access_token":"a","refresh_token":"r","expires_at":1,"user":{"id":"u","created_at":"c","updated_at":"d"}})",
        R"({"access_token":"a","refresh_token":"r","user":)" + user + "}",
        R"({"access_token":"a","refresh_token":"r","expires_at":1.5,"user":)" + user + "}",
        R"({"access_token":"a","refresh_token":"r","expires_at":"1","user":)" + user + "}",
        R"({"access_token":null,"refresh_token":"r","expires_at":1,"user":)" + user + "}",
        R"(["a","r",1])",
        "",
        "not json",
    };
    for (const auto& text : refused)
        EXPECT_FALSE(read_stored_session(text)) << text;
}

// Unknown members are skipped with their values, whatever they hold: only a
// field of the record named twice refuses it.
TEST(StoredSession, RepeatedUnknownKeysAreSkippedWithTheirMembers)
{
    const std::string user = R"({"id":"u","email":"e","created_at":"c","updated_at":"d"})";
    const std::string fields = R"("access_token":"a","refresh_token":"r","expires_at":1)";
    const std::string accepted[] = {
        R"({"extra":1,"extra":2,)" + fields + R"(,"user":)" + user + "}",
        R"({"extra":{"k":1,"k":2},)" + fields + R"(,"user":)" + user + "}",
        "{" + fields + R"(,"user":{"id":"u","app":1,"app":2,"email":"e","created_at":"c","updated_at":"d"}})",
        "{" + fields + R"(,"user":{"id":"u","email":"e","created_at":"c","updated_at":"d","x":{"id":1,"id":2}}})",
        R"(["a","r",1,{"id":"u","meta":1,"meta":2,"email":"e","created_at":"c","updated_at":"d"}])",
    };
    for (const auto& text : accepted) {
        const auto session = read_stored_session(text);
        ASSERT_TRUE(session) << text;
        EXPECT_EQ(session->user.id, "u");
        EXPECT_EQ(session->access_token, "a");
    }
    // The same key as a field of the record, named twice, still refuses it.
    EXPECT_FALSE(
        read_stored_session(R"(["a","r",1,{"id":"u","id":"v","email":"e","created_at":"c","updated_at":"d"}])"));
    EXPECT_FALSE(read_stored_session("{" + fields + R"(,"user":)" + user + R"(,"user":)" + user + "}"));
}

} // namespace
} // namespace ov::backend
