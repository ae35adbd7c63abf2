#include "backend/form.hpp"

#include <gtest/gtest.h>

namespace ov::backend {
namespace {

TEST(FormEncoding, PairsAreEncodedByTheFormRules)
{
    EXPECT_EQ(form_encode(QueryPairs{{"days", "30"}}), "days=30");
    EXPECT_EQ(form_encode(QueryPairs{{"days", "30"}, {"include", "a,b"}}), "days=30&include=a%2Cb");
    EXPECT_EQ(form_encode("a b&c=d/é*-._~"), "a+b%26c%3Dd%2F%C3%A9*-._%7E");
    EXPECT_EQ(form_encode(QueryPairs{}), "");
}

TEST(FormEncoding, QueryIsAddedOnlyWhenThereArePairs)
{
    EXPECT_EQ(with_query("https://a.example/api/ai/usage", {}), "https://a.example/api/ai/usage");
    EXPECT_EQ(with_query("https://a.example/x", {{"days", "7"}}), "https://a.example/x?days=7");
    EXPECT_EQ(with_query("https://a.example/x?v=1", {{"days", "7"}}), "https://a.example/x?v=1&days=7");
    EXPECT_EQ(with_query("https://a.example/x#top", {{"k", "v"}}), "https://a.example/x?k=v#top");
}

} // namespace
} // namespace ov::backend
