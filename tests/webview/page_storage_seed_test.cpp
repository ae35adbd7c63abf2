/*
 * Checks that page_storage_seed_script keeps only the text entries of a JSON object, gives an
 * empty result when there are none, and leaves keys and values escaped inside their literals.
 */
#include "webview/page_storage_seed.hpp"

#include <gtest/gtest.h>

namespace ov::webview {
namespace {

TEST(PageStorageSeed, OnlyAnObjectOfTextsMakesAScript)
{
    for (const char* seed : {"", "not json", "[\"a\"]", "\"text\"", "{}", R"({"n": 1, "b": true})"})
        EXPECT_EQ(page_storage_seed_script(seed), "") << seed;
    const auto script = page_storage_seed_script(R"({"seen": "stage-v1", "count": 3})");
    EXPECT_NE(script.find(R"({"seen":"stage-v1"})"), std::string::npos) << script;
    EXPECT_EQ(script.find("count"), std::string::npos) << script;
}

TEST(PageStorageSeed, KeysAndValuesStayInsideTheLiteral)
{
    // The key tries to close its string and add a call, so its inner quotes must stay escaped.
    const auto script = page_storage_seed_script(R"({"a\"); alert(1); (\"": "\u2028</script>"})");
    EXPECT_NE(script.find(R"("a\"); alert(1); (\"")"), std::string::npos) << script;
    EXPECT_NE(script.find(R"(\u2028)"), std::string::npos) << script;
}

} // namespace
} // namespace ov::webview
