#include "platform/layout/current_layout.hpp"
#include "platform/layout/desktop_settings.hpp"
#include "platform/layout/input_sources.hpp"
#include "platform/layout/layout_language.hpp"
#include "platform/layout/localed.hpp"

#include "support/dbus_daemon.hpp"
#include "support/env_map.hpp"
#include "support/environment.hpp"
#include "support/fake_bus_service.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>

namespace ov::platform::layout {
namespace {

namespace fs = std::filesystem;

// The installed schemas over GSettings' in-memory backend: nothing of the
// machine's settings is read or written. GLib picks the backend once per process.
const bool memory_settings = [] {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    return true;
}();

GVariant* sources(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ss)"));
    for (const auto& [type, id] : entries)
        g_variant_builder_add(&builder, "(ss)", type, id);
    return g_variant_builder_end(&builder);
}

TEST(GnomeInputSources, TheMostRecentlyUsedSourceIsTheActiveLayoutAndItsLanguage)
{
    ASSERT_TRUE(memory_settings);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    ASSERT_NE(source, nullptr);
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kGnomeInputSources, TRUE);
    ASSERT_NE(schema, nullptr) << "gsettings-desktop-schemas is not installed";
    g_settings_schema_unref(schema);

    GSettings* settings = g_settings_new(kGnomeInputSources);
    g_settings_set_value(settings, "sources", sources({{"xkb", "us"}, {"xkb", "de"}}));
    g_settings_set_value(settings, "mru-sources", sources({{"xkb", "de"}, {"xkb", "us"}}));
    g_settings_sync();

    const auto layout = read_gsettings_input_sources(kGnomeInputSources, true);
    ASSERT_TRUE(layout);
    EXPECT_EQ(*layout, (KeyboardLayout{.layout = "us,de", .variant = ",", .active_index = 1, .active_known = true}));
    EXPECT_EQ(language_of_layout(*layout), "de");

    const ov::test::TempDir home;
    ov::test::EnvMap env{{"HOME", home.path().string()}};
    EXPECT_EQ(language_from_layout(DesktopKind::Gnome, ov::test::env_lookup(env)), "de");

    // Only ibus sources: GNOME gives nothing and the environment is asked.
    g_settings_set_value(settings, "sources", sources({{"ibus", "anthy"}}));
    g_settings_sync();
    env["XKB_DEFAULT_LAYOUT"] = "fr";
    EXPECT_EQ(current_layout(DesktopKind::Gnome, ov::test::env_lookup(env))->layout, "fr");
    g_settings_reset(settings, "sources");
    g_settings_reset(settings, "mru-sources");
    g_object_unref(settings);

    EXPECT_EQ(read_gsettings_input_sources("org.example.not-installed", true), std::nullopt);
}

constexpr const char* kLocaledXml = R"(<node>
  <interface name="org.freedesktop.locale1">
    <property name="X11Layout" type="s" access="read"/>
    <property name="X11Model" type="s" access="read"/>
    <property name="X11Variant" type="s" access="read"/>
    <property name="X11Options" type="s" access="read"/>
  </interface>
</node>)";

TEST(LocaledLayout, TheSystemsKeyboardSettingsAreTheLastFallBack)
{
    const ov::test::TempDir dir;
    const ov::test::DbusDaemon system(dir.path(), ov::test::DbusDaemon::Role::System);
    const ov::test::FakeBusService localed(
        {.bus_address = system.address(),
         .name = "org.freedesktop.locale1",
         .object_path = "/org/freedesktop/locale1",
         .introspection = kLocaledXml,
         .property = [](const std::string&, const std::string& property) -> GVariant* {
             if (property == "X11Layout")
                 return g_variant_new_string(" de,us ");
             if (property == "X11Model")
                 return g_variant_new_string("pc105");
             if (property == "X11Variant")
                 return g_variant_new_string("");
             return g_variant_new_string("grp:alt_shift_toggle");
         }},
        [](const std::string&, GVariant*) -> std::expected<GVariant*, std::string> { return nullptr; });

    const ov::test::TempDir home;
    ov::test::EnvMap env{{"HOME", home.path().string()}, {"DBUS_SYSTEM_BUS_ADDRESS", system.address()}};
    const auto layout = current_layout(DesktopKind::OtherWlroots, ov::test::env_lookup(env));
    ASSERT_TRUE(layout);
    EXPECT_EQ(*layout, (KeyboardLayout{.model = "pc105",
                                       .layout = "de,us",
                                       .variant = std::nullopt,
                                       .options = "grp:alt_shift_toggle",
                                       .active_known = false}));
    EXPECT_EQ(language_from_layout(DesktopKind::OtherWlroots, ov::test::env_lookup(env)), std::nullopt);

    // An address that does not parse asks nobody, not even the standard socket.
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "nonsense";
    EXPECT_EQ(read_localed_layout(ov::test::env_lookup(env)), std::nullopt);
}

constexpr const char* kKdeLayoutsXml = R"(<node>
  <interface name="org.kde.KeyboardLayouts">
    <method name="getLayout"><arg type="u" direction="out"/></method>
  </interface>
</node>)";

TEST(KdeLayout, OnKdeTheLayoutServiceNamesTheActiveLayoutWhenItIsInRange)
{
    const ov::test::TempDir dir;
    const ov::test::DbusDaemon bus(dir.path(), ov::test::DbusDaemon::Role::Session);
    const ov::test::ScopedEnv scoped(bus.environment());
    std::atomic<std::uint32_t> answer{1};
    const ov::test::FakeBusService service(
        {.name = "org.kde.keyboard", .object_path = "/Layouts", .introspection = kKdeLayoutsXml},
        [&answer](const std::string&, GVariant*) -> std::expected<GVariant*, std::string> {
            return g_variant_new("(u)", answer.load());
        });

    const ov::test::TempDir home;
    fs::create_directories(home.path() / ".config");
    std::ofstream(home.path() / ".config" / "kxkbrc") << "[Layout]\nLayoutList=us,de\nVariantList=,\n";
    const ov::test::EnvMap env{{"HOME", home.path().string()}};

    auto layout = current_layout(DesktopKind::Kde, ov::test::env_lookup(env));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->active_index, 1u);
    EXPECT_TRUE(layout->active_known);
    EXPECT_EQ(language_of_layout(*layout), "de");

    answer = 5;
    layout = read_kde_layout(DesktopKind::Kde, ov::test::env_lookup(env));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->active_index, 0u);
    EXPECT_FALSE(layout->active_known);
}

} // namespace
} // namespace ov::platform::layout
