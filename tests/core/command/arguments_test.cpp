#include "core/command/arguments.hpp"

#include <gtest/gtest.h>

namespace {

using ov::command::Arguments;
using ov::command::Json;

TEST(CommandArguments, ReadsPresentValuesOfTheRightType)
{
    const Json args = Json::parse(R"({"id":"a","on":true,"days":7,"ratio":0.5,"ids":["x","y"],"patch":{"k":1},"n":null})");
    const Arguments reader("cmd", args);
    EXPECT_EQ(reader.text("id").value(), "a");
    EXPECT_TRUE(reader.boolean("on").value());
    EXPECT_EQ(reader.integer("days").value(), 7);
    EXPECT_DOUBLE_EQ(reader.number("ratio").value(), 0.5);
    EXPECT_DOUBLE_EQ(reader.number("days").value(), 7.0);
    EXPECT_EQ(reader.texts("ids").value(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(reader.object("patch").value(), Json::parse(R"({"k":1})"));
    EXPECT_TRUE(reader.value("n").value().is_null());
    EXPECT_EQ(reader.optional_text("missing").value(), std::nullopt);
    EXPECT_EQ(reader.optional_text("n").value(), std::nullopt);
    EXPECT_EQ(reader.optional_boolean("on").value(), true);
    EXPECT_EQ(reader.optional_integer("days").value(), 7);
}

TEST(CommandArguments, RefusesMissingAndMistypedWithOneWording)
{
    const Json args = Json::parse(R"({"id":5,"on":"true","days":1.5,"ids":["x",2],"big":18446744073709551615})");
    const Arguments reader("delete_recording", args);
    struct Case {
        std::string got;
        std::string want;
    };
    const Case cases[] = {
        {reader.text("absent").error(),
         "invalid args `absent` for command `delete_recording`: command delete_recording missing required key absent"},
        {reader.text("id").error(), "invalid args `id` for command `delete_recording`: expected a string"},
        {reader.boolean("on").error(), "invalid args `on` for command `delete_recording`: expected a boolean"},
        {reader.integer("days").error(), "invalid args `days` for command `delete_recording`: expected an integer"},
        {reader.integer("big").error(), "invalid args `big` for command `delete_recording`: expected an integer"},
        {reader.texts("ids").error(), "invalid args `ids` for command `delete_recording`: expected a list of strings"},
        {reader.object("id").error(), "invalid args `id` for command `delete_recording`: expected an object"},
        {reader.optional_text("id").error(), "invalid args `id` for command `delete_recording`: expected a string"},
        {reader.optional_integer("big").error(), "invalid args `big` for command `delete_recording`: expected an integer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(CommandArguments, NonObjectArgumentsReadAsEmpty)
{
    for (const char* text : {"null", "[1,2]", "\"id\"", "3"}) {
        const Json args = Json::parse(text);
        const Arguments reader("cmd", args);
        EXPECT_FALSE(reader.has("id")) << text;
        EXPECT_FALSE(reader.text("id").has_value()) << text;
        EXPECT_EQ(reader.optional_text("id").value(), std::nullopt) << text;
    }
}

} // namespace
