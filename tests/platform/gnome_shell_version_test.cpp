/*
 * Checks reading GNOME Shell's version over D-Bus and taking the major number out of a version
 * text. The first test starts its own session bus, asks while nobody owns org.gnome.Shell, then
 * puts up a fake service whose ShellVersion property answers differently in each case. The second
 * test needs no bus.
 */
#include "platform/dbus/gnome_shell_version.hpp"

#include "support/bus_connection.hpp"
#include "support/dbus_daemon.hpp"
#include "support/fake_bus_service.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

constexpr const char* kShellXml = R"(<node>
  <interface name="org.gnome.Shell">
    <property name="ShellVersion" type="s" access="read"/>
  </interface>
</node>)";

TEST(GnomeShellVersion, IsReadFromTheRunningShellAndIsNoneWhenItCannotBe)
{
    const ov::test::TempDir dir;
    const ov::test::DbusDaemon bus(dir.path(), ov::test::DbusDaemon::Role::Session);
    GError* error = nullptr;
    const auto connection = ov::test::connect_bus(bus.address(), &error);
    ASSERT_TRUE(connection) << (error ? error->message : "");

    EXPECT_EQ(ov::platform::dbus::running_gnome_shell_version(connection.get()), std::nullopt) << "no shell on the bus";
    EXPECT_EQ(ov::platform::dbus::running_gnome_shell_version(nullptr), std::nullopt) << "no bus";

    const struct {
        const char* name;
        // A function rather than a value, because a new GVariant has a floating reference that its
        // receiver takes over, so each read needs a fresh one. Null stands for a failed read.
        std::function<GVariant*()> value;
        std::optional<std::string> version;
    } cases[] = {
        {"a version text", [] { return g_variant_new_string("44.9"); }, "44.9"},
        {"a number", [] { return g_variant_new_uint32(44); }, std::nullopt},
        {"an error", [] { return static_cast<GVariant*>(nullptr); }, std::nullopt},
    };
    for (const auto& c : cases) {
        // Lives for one turn of the loop, so c outlives the callback that refers to it and the
        // next case starts a new service.
        ov::test::FakeBusService shell(
            {.bus_address = bus.address(),
             .name = "org.gnome.Shell",
             .object_path = "/org/gnome/Shell",
             .introspection = kShellXml,
             .property = [&c](const std::string&, const std::string&) { return c.value(); }},
            [](const std::string&, GVariant*) -> std::expected<GVariant*, std::string> { return nullptr; });
        EXPECT_EQ(ov::platform::dbus::running_gnome_shell_version(connection.get()), c.version) << c.name;
    }
}

TEST(GnomeShellVersion, TheMajorVersionIsTheLeadingNumber)
{
    // Digits count up to the first other character, so "46.beta" gives 46; a text that doesn't
    // start with a digit has no major version.
    const struct {
        const char* text;
        std::optional<int> major;
    } cases[] = {{"44.9", 44}, {"45", 45}, {"46.beta", 46}, {"", std::nullopt}, {"beta", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(ov::platform::dbus::major_version(c.text), c.major) << c.text;
}

} // namespace
