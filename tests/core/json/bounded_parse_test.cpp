#include "core/json/bounded_parse.hpp"

#include "support/deep_json.hpp"
#include "support/peak_resident.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace ov::json {
namespace {

using Json = nlohmann::ordered_json;
using ov::test::nested_arrays;
using ov::test::nested_objects;

struct DepthCase {
    const char* name;
    std::string text;
    std::optional<ParseFailure> failure;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class Depth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(Depth, DocumentsPastTheLimitAreRefusedBeforeTheirValuesAreBuilt)
{
    const auto& c = GetParam();
    const auto ordered = parse<Json>(c.text);
    const auto plain = parse<nlohmann::json>(c.text);
    if (c.failure) {
        ASSERT_FALSE(ordered);
        EXPECT_EQ(ordered.error(), *c.failure);
        ASSERT_FALSE(plain);
        EXPECT_EQ(plain.error(), *c.failure);
    } else {
        ASSERT_TRUE(ordered);
        EXPECT_EQ(*ordered, Json::parse(c.text));
        // Copies and writing recurse once per level: at the limit they still work.
        const Json copy = *ordered;
        EXPECT_EQ(copy.dump(), Json::parse(c.text).dump());
        EXPECT_TRUE(plain);
    }
}

const DepthCase kDepths[] = {
    {"ArraysAtTheLimit", nested_arrays(kMaxDepth), std::nullopt},
    {"ArraysOneOverTheLimit", nested_arrays(kMaxDepth + 1), ParseFailure::TooDeep},
    {"ObjectsAtTheLimit", nested_objects(kMaxDepth), std::nullopt},
    {"ObjectsOneOverTheLimit", nested_objects(kMaxDepth + 1), ParseFailure::TooDeep},
    {"MixedOneOverTheLimit", "{\"a\":" + nested_arrays(kMaxDepth) + "}", ParseFailure::TooDeep},
    {"SixtyThousandDeep", nested_arrays(60'000), ParseFailure::TooDeep},
    {"SixtyThousandOpenOnly", std::string(60'000, '['), ParseFailure::Malformed},
    {"BracketsInStringsDoNotCount", "[\"" + std::string(1000, '[') + "\"]", std::nullopt},
    {"BackslashesInStringsDoNotEndThem", "[\"\\\\\\\"" + std::string(1000, '[') + "\"]", std::nullopt},
    {"Scalar", "3", std::nullopt},
    {"NotJson", "{\"a\":", ParseFailure::Malformed},
    {"Empty", "", ParseFailure::Malformed},
};
INSTANTIATE_TEST_SUITE_P(BoundedParse, Depth, ::testing::ValuesIn(kDepths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoundedParse, ShallowPartOfATooDeepDocumentIsKeptWithoutTheDeepValue)
{
    const auto parsed = parse_shallow<Json>("{\"name\":\"echo\",\"args\":{\"deep\":" + nested_arrays(60'000) + ",\"n\":1}}");
    EXPECT_TRUE(parsed.too_deep);
    ASSERT_TRUE(parsed.value.is_object());
    EXPECT_EQ(parsed.value["name"], "echo");
    EXPECT_EQ(parsed.value["args"]["n"], 1);

    const auto fine = parse_shallow<Json>(R"({"name":"echo"})");
    EXPECT_FALSE(fine.too_deep);
    EXPECT_EQ(fine.value["name"], "echo");
    EXPECT_TRUE(parse_shallow<Json>("{").value.is_discarded());
}

// A SAX handler that only counts, the way a hand-written DOM builder uses the guard.
struct Counting : nlohmann::json_sax<Json> {
    DepthGuard guard;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return guard.enter(); }
    bool end_object() override { return guard.leave(), true; }
    bool start_array(std::size_t) override { return guard.enter(); }
    bool end_array() override { return guard.leave(), true; }
    bool key(string_t&) override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

TEST(BoundedParse, GuardStopsASaxParseOnlyPastTheLimit)
{
    // Two deep siblings: the guard counts the depth, not the containers seen.
    for (const auto& [depth, accepted] : {std::pair{kMaxDepth, true}, std::pair{kMaxDepth + 1, false}}) {
        Counting handler;
        const std::string siblings = "[" + nested_arrays(depth - 1) + "," + nested_arrays(depth - 1) + "]";
        EXPECT_EQ(Json::sax_parse(siblings, &handler), accepted) << depth;
    }
}

// Hyprland's and sway's sockets hand over up to 16 MiB.
TEST(BoundedParse, SixteenMebibytesOfOpeningBracketsAreRefusedWithoutKeepingAnythingPerLevel)
{
    const std::string text(std::size_t{16} << 20, '[');
    const std::string closed = text + "0" + std::string(text.size(), ']');
    const long before = ov::test::peak_resident_kib();
    EXPECT_EQ(parse<nlohmann::json>(text).error(), ParseFailure::Malformed);
    EXPECT_EQ(parse<nlohmann::json>(closed).error(), ParseFailure::TooDeep);
    // Each refused level used to keep a few bytes: over 200 MiB in all.
    EXPECT_LT(ov::test::peak_resident_kib() - before, 64 * 1024);
}

} // namespace
} // namespace ov::json
