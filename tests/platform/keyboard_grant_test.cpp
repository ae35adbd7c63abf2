#include "platform/wayland/keyboard_grant.hpp"

#include "support/bus_connection.hpp"
#include "support/dbus_daemon.hpp"
#include "support/fake_bus_service.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

namespace fs = std::filesystem;

constexpr const char* kPortalXml = R"(<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <property name="AvailableDeviceTypes" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// What the fake desktop portal answers; none: it has no such property.
struct PortalProperties {
    std::optional<GVariant*> (*device_types)();
    std::optional<GVariant*> (*shortcuts_version)();
};

std::optional<GVariant*> none()
{
    return std::nullopt;
}
std::optional<GVariant*> keyboard_and_pointer()
{
    return g_variant_new_uint32(3);
}
std::optional<GVariant*> pointer_only()
{
    return g_variant_new_uint32(2);
}
std::optional<GVariant*> version_one()
{
    return g_variant_new_uint32(1);
}
std::optional<GVariant*> as_text()
{
    return g_variant_new_string("3");
}

struct ProbeCase {
    const char* name;
    PortalProperties properties;
    bool offered;
};

TEST(RemoteDesktopProbe, OnlyAKeyboardDeviceAndAGlobalShortcutsVersionOfferTheGrant)
{
    const ov::test::TempDir dir;
    const ov::test::DbusDaemon bus(dir.path(), ov::test::DbusDaemon::Role::Session);
    const ProbeCase cases[] = {
        {"keyboard and shortcuts", {keyboard_and_pointer, version_one}, true},
        {"pointer only", {pointer_only, version_one}, false},
        {"no GlobalShortcuts", {keyboard_and_pointer, none}, false},
        {"no RemoteDesktop", {none, version_one}, false},
        {"device types of another type", {as_text, version_one}, false},
    };
    for (const auto& c : cases) {
        const auto properties = c.properties;
        ov::test::FakeBusService portal(
            {.bus_address = bus.address(),
             .name = "org.freedesktop.portal.Desktop",
             .object_path = "/org/freedesktop/portal/desktop",
             .introspection = kPortalXml,
             .property = [properties](const std::string& interface, const std::string&) -> GVariant* {
                 const auto value = interface == "org.freedesktop.portal.RemoteDesktop"
                                        ? properties.device_types()
                                        : properties.shortcuts_version();
                 return value.value_or(nullptr);
             }},
            [](const std::string&, GVariant*) -> std::expected<GVariant*, std::string> { return nullptr; });
        GError* error = nullptr;
        const auto connection = ov::test::connect_bus(bus.address(), &error);
        ASSERT_TRUE(connection) << (error ? error->message : "");
        EXPECT_EQ(ov::platform::wayland::probe_remote_desktop_portal(connection.get()), c.offered) << c.name;
    }
}

TEST(RemoteDesktopProbe, NoPortalOnTheBusAndNoBusOfferNothing)
{
    const ov::test::TempDir dir;
    const ov::test::DbusDaemon bus(dir.path(), ov::test::DbusDaemon::Role::Session);
    GError* error = nullptr;
    const auto connection = ov::test::connect_bus(bus.address(), &error);
    ASSERT_TRUE(connection);
    EXPECT_FALSE(ov::platform::wayland::probe_remote_desktop_portal(connection.get()));
    EXPECT_FALSE(ov::platform::wayland::probe_remote_desktop_portal(nullptr));
}

TEST(KeyboardGrant, AnyEntryAtTheTokenPathIsASavedGrant)
{
    const ov::test::TempDir dir;
    const fs::path token = dir.path() / std::string(ov::platform::wayland::kRemoteDesktopTokenFile);
    EXPECT_FALSE(ov::platform::wayland::has_keyboard_control_grant(token));
    EXPECT_FALSE(ov::platform::wayland::has_keyboard_control_grant(std::nullopt));
    ov::test::write_file(token, "");
    EXPECT_TRUE(ov::platform::wayland::has_keyboard_control_grant(token));
    fs::remove(token);
    fs::create_directory(token);
    EXPECT_TRUE(ov::platform::wayland::has_keyboard_control_grant(token));
}

} // namespace
