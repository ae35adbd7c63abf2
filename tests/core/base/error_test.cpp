#include "core/base/error.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace ov {
namespace {

TEST(ErrorCodes, EveryCodeHasOneWellFormedTextThatReadsBackToIt)
{
    const std::regex shape("E-[A-Z]+-[0-9]{2}");
    std::set<std::string_view> seen;
    for (const CodeEntry& e : kCodes) {
        EXPECT_TRUE(std::regex_match(std::string(e.text), shape)) << e.text;
        EXPECT_TRUE(seen.insert(e.text).second) << e.text << " twice";
        EXPECT_EQ(parse_code(e.text), e.code) << e.text;
    }
    EXPECT_EQ(parse_code("E-HK-1"), std::nullopt);
    EXPECT_EQ(parse_code("e-hk-01"), std::nullopt);
    EXPECT_EQ(parse_code(""), std::nullopt);
}

TEST(ErrorCodes, ALogLineWritesTheCodesText)
{
    EXPECT_EQ(fmt::format("Hotkey not bound [{}]", Code::Hk01), "Hotkey not bound [E-HK-01]");
    EXPECT_EQ(fmt::format("{}", Code::Start07), "E-START-07");
    EXPECT_EQ(fmt::format("{}", Code::Plt18), "E-PLT-18");
}

TEST(ErrorCodes, OnlyTheOfflineAndServiceFailuresAreKeptAndTheyCarryTheirSentences)
{
    struct Case {
        Code code;
        RetryClass retry;
        std::string_view user_text;
    };
    const Case cases[] = {
        {Code::Trx02, RetryClass::KeepOffline, "Connection unavailable. Will retry transcription when back online."},
        {Code::Trx04, RetryClass::KeepFailed,
         "The transcription service failed to process the audio. Please try again."},
        {Code::Trx05, RetryClass::NotRetryable, ""},
        {Code::Trx03, RetryClass::NotRetryable, ""},
        {Code::Auth18, RetryClass::NotRetryable, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(retry_class(c.code), c.retry) << code_text(c.code);
        EXPECT_EQ(user_text(c.code), c.user_text) << code_text(c.code);
    }
    int kept = 0;
    for (const CodeEntry& e : kCodes)
        kept += e.retry != RetryClass::NotRetryable;
    EXPECT_EQ(kept, 2);
}

TEST(ErrorValue, ComparesByCodeAndDetail)
{
    EXPECT_EQ((Error{Code::Cfg05, "bad json"}), (Error{Code::Cfg05, "bad json"}));
    EXPECT_NE((Error{Code::Cfg05, "bad json"}), (Error{Code::Cfg06, "bad json"}));
    EXPECT_NE((Error{Code::Cfg05, "bad json"}), (Error{Code::Cfg05, ""}));
}

} // namespace
} // namespace ov
