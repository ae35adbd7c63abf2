#include "platform/layout/current_layout.hpp"
#include "platform/layout/desktop_settings.hpp"
#include "platform/layout/input_sources.hpp"
#include "platform/layout/keyboard_layout.hpp"
#include "platform/layout/layout_language.hpp"
#include "platform/layout/xkb_registry.hpp"

#include "support/env_map.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace ov::platform::layout {
namespace {

namespace fs = std::filesystem;

TEST(LayoutValues, BlanksUnsetAndUnknownAreAbsentAndListsDropEmptyPieces)
{
    EXPECT_EQ(clean_layout_value("  de\u00a0"), "de");
    for (const char* absent : {"", " \t", "(unset)", "unknown"})
        EXPECT_EQ(clean_layout_value(absent), std::nullopt) << absent;
    EXPECT_EQ(clean_layout_value("Unknown"), "Unknown");
    EXPECT_EQ(split_layout_list("us, ,de,"), (std::vector<std::string>{"us", "de"}));
    EXPECT_EQ(split_variant_list("intl,,"), (std::vector<std::string>{"intl", "", ""}));
}

constexpr const char* kRulesXml = R"(<?xml version="1.0"?>
<xkbConfigRegistry>
  <layoutList>
    <layout>
      <configItem><name>us</name><description>English (US)</description></configItem>
      <variantList>
        <variant><configItem><name>intl</name><description>English (US, intl., with dead keys)</description></configItem></variant>
        <variant><configItem><name>dup</name><description>English (US)</description></configItem></variant>
      </variantList>
    </layout>
    <layout>
      <configItem><name>de</name><shortDescription>de</shortDescription><description>German</description></configItem>
      <variantList>
        <variant><configItem><name>nodeadkeys</name><description>German (no dead keys)</description></configItem></variant>
        <variant><configItem><name>undescribed</name></configItem></variant>
      </variantList>
    </layout>
    <layout>
      <configItem><description>Nameless</description></configItem>
      <variantList><variant><configItem><name>v</name><description>Nameless variant</description></configItem></variant></variantList>
    </layout>
    <layout>
      <configItem><name>ba</name><description>Bosnian &amp; &lt;Croatian&gt;</description></configItem>
    </layout>
  </layoutList>
</xkbConfigRegistry>
)";

TEST(XkbRegistryParse, DescriptionsMapToLayoutAndVariantWithTheFirstEntryKept)
{
    const auto registry = XkbRegistry::parse(kRulesXml);
    EXPECT_EQ(registry.find("English (US)"), (LayoutName{"us", ""})); // the layout before its own variant
    EXPECT_EQ(registry.find("English (US, intl., with dead keys)"), (LayoutName{"us", "intl"}));
    EXPECT_EQ(registry.find("German"), (LayoutName{"de", ""}));
    EXPECT_EQ(registry.find("German (no dead keys)"), (LayoutName{"de", "nodeadkeys"}));
    EXPECT_EQ(registry.find("de"), std::nullopt); // shortDescription is another tag
    EXPECT_EQ(registry.find("Nameless"), std::nullopt);
    EXPECT_EQ(registry.find("Nameless variant"), std::nullopt);
    EXPECT_EQ(registry.find("Bosnian & <Croatian>"), (LayoutName{"ba", ""}));
    EXPECT_EQ(registry.find("Bosnian &amp; &lt;Croatian&gt;"), std::nullopt);
    EXPECT_EQ(registry.find("german"), std::nullopt);
}

TEST(XkbRegistryParse, EntitiesDecodeInOrderAndTagsMatchOnlyWhole)
{
    EXPECT_EQ(decode_xml_entities("&amp;lt; &quot;x&apos;"), "&lt; \"x'");
    EXPECT_EQ(extract_xml_tag("<shortDescription>a</shortDescription><description> b </description>", "description"),
              "b");
    EXPECT_EQ(extract_xml_tag("<name>open", "name"), std::nullopt);
}

TEST(XkbRegistryLoad, ReadsTheRulesUnderTheConfigRootAndIsEmptyWithoutThem)
{
    const ov::test::TempDir root;
    ov::test::EnvMap env{{"XKB_CONFIG_ROOT", root.path().string()}};
    EXPECT_TRUE(XkbRegistry::load(ov::test::env_lookup(env)).empty());
    fs::create_directories(root.path() / "rules");
    std::ofstream(root.path() / "rules" / "evdev.xml") << kRulesXml;
    EXPECT_EQ(XkbRegistry::load(ov::test::env_lookup(env)).find("German"), (LayoutName{"de", ""}));
}

// `text`, then blank lines up to `size` bytes.
std::string padded(std::string text, std::size_t size)
{
    text.resize(size, '\n');
    return text;
}

// Files of the home folder and the system's rules: one past the limit is not
// read at all, and a FIFO in their place is not waited on.
TEST(KeyboardFiles, AFileLongerThanItsLimitOrAFifoIsNotRead)
{
    const ov::test::TempDir home;
    fs::create_directories(home.path() / ".config" / "cosmic" / "com.system76.CosmicComp" / "v1");
    fs::create_directories(home.path() / "rules");
    const ov::test::EnvMap env{{"HOME", home.path().string()},
                               {"XKB_CONFIG_ROOT", home.path().string()},
                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    const auto lookup = ov::test::env_lookup(env);
    const auto kde = home.path() / kKdeKeyboardFile;
    const auto cosmic = home.path() / kCosmicXkbConfig;
    const auto rules = home.path() / "rules" / "evdev.xml";
    const auto write = [](const fs::path& path, const std::string& text) {
        fs::remove(path);
        std::ofstream(path, std::ios::binary) << text;
    };

    write(kde, padded("[Layout]\nLayoutList=de\n", kMaxKeyboardSettingsBytes));
    write(cosmic, padded(R"(layout: "de",)", kMaxKeyboardSettingsBytes));
    write(rules, padded(kRulesXml, kMaxXkbRulesBytes));
    EXPECT_TRUE(read_kde_layout(DesktopKind::Gnome, lookup));
    EXPECT_TRUE(read_cosmic_layout(lookup));
    EXPECT_FALSE(XkbRegistry::load(lookup).empty());

    write(kde, padded("[Layout]\nLayoutList=de\n", kMaxKeyboardSettingsBytes + 1));
    write(cosmic, padded(R"(layout: "de",)", kMaxKeyboardSettingsBytes + 1));
    write(rules, padded(kRulesXml, kMaxXkbRulesBytes + 1));
    EXPECT_FALSE(read_kde_layout(DesktopKind::Gnome, lookup));
    EXPECT_FALSE(read_cosmic_layout(lookup));
    EXPECT_TRUE(XkbRegistry::load(lookup).empty());

    for (const auto& path : {kde, cosmic, rules}) {
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    EXPECT_FALSE(read_kde_layout(DesktopKind::Gnome, lookup));
    EXPECT_FALSE(read_cosmic_layout(lookup));
    EXPECT_TRUE(XkbRegistry::load(lookup).empty());
}

TEST(CosmicSettings, ReadsQuotedValuesAndOptionsOnlyInsideSome)
{
    const auto layout = parse_cosmic_layout(R"((
    rules: "",
    model: "pc105",
    layout: "us,de",
    variant: ",",
    options: Some("grp:alt_shift_toggle"),
    repeat_delay: 600,
))");
    ASSERT_TRUE(layout);
    EXPECT_EQ(*layout, (KeyboardLayout{.rules = std::nullopt,
                                       .model = "pc105",
                                       .layout = "us,de",
                                       .variant = ",",
                                       .options = "grp:alt_shift_toggle",
                                       .active_index = 0,
                                       .active_known = true}));

    struct Case {
        const char* text;
        const char* key;
        bool in_some;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {R"(options: "grp:x")", "options", true, std::nullopt}, // written without Some(
        {R"(options: None)", "options", true, std::nullopt},
        {R"(xlayout: "fr", layout: "de")", "layout", false, "de"}, // inside a longer word
        {R"(_layout: "fr", layout : "de")", "layout", false, "de"},
        {R"(layout: us)", "layout", false, std::nullopt}, // not a quoted string
        {R"(layout: "d\u0065")", "layout", false, "de"},
        {R"(layout: "a\"b")", "layout", false, "a\"b"},
        {R"(layout: "open)", "layout", false, std::nullopt},
        {R"(layout: "\x")", "layout", false, "\\x"}, // not JSON: taken as written
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_cosmic_config_value(c.text, c.key, c.in_some), c.value) << c.text;
    EXPECT_EQ(parse_cosmic_layout("layout: us"), std::nullopt);
}

TEST(KdeSettings, ReadsTheLayoutSectionAndAsksForTheActiveIndexOnlyWithSeveralLayouts)
{
    int asked = 0;
    auto answering = [&](std::optional<std::uint32_t> index) {
        return [&asked, index] {
            ++asked;
            return index;
        };
    };
    const auto layout =
        parse_kde_layout("LayoutList=fr\n[layout]\r\n# comment\nLayoutList=us,de\nVariantList=,nodeadkeys\n"
                         "Model=pc105\nOptions=grp:alt_shift_toggle\nlayoutlist=ru\n[Other]\nModel=x\n",
                         answering(1));
    ASSERT_TRUE(layout);
    EXPECT_EQ(*layout, (KeyboardLayout{.model = "pc105",
                                       .layout = "us,de",
                                       .variant = ",nodeadkeys",
                                       .options = "grp:alt_shift_toggle",
                                       .active_index = 1,
                                       .active_known = true}));
    EXPECT_EQ(asked, 1);

    const auto out_of_range = parse_kde_layout("[Layout]\nLayoutList=us,de\n", answering(5));
    ASSERT_TRUE(out_of_range);
    EXPECT_EQ(out_of_range->active_index, 0u);
    EXPECT_FALSE(out_of_range->active_known);

    asked = 0;
    EXPECT_TRUE(parse_kde_layout("[Layout]\nLayoutList=us\n", answering(0)));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(parse_kde_layout("LayoutList=us,de\n[Layout]\nModel=pc105\n", answering(0)), std::nullopt);
    EXPECT_EQ(parse_kde_layout("[Layout]\nLayoutList=us\nLayoutList=\n", answering(0)), std::nullopt); // later wins
}

TEST(KdeSettings, OutsideKdeTheServiceIsNotAskedForTheFallBack)
{
    const ov::test::TempDir home;
    fs::create_directories(home.path() / ".config");
    std::ofstream(home.path() / ".config" / "kxkbrc") << "[Layout]\nLayoutList=us,de\n";
    ov::test::EnvMap env{{"HOME", home.path().string()}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    const auto layout = read_kde_layout(DesktopKind::Gnome, ov::test::env_lookup(env));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->layout, "us,de");
    EXPECT_FALSE(layout->active_known);
}

using Sources = std::vector<InputSource>;

TEST(InputSources, TheMostRecentlyUsedXkbSourceIsActiveAndCurrentDecidesWithoutIt)
{
    struct Case {
        const char* name;
        InputSourceValues values;
        bool use_mru;
        std::optional<KeyboardLayout> layout;
    };
    const Case cases[] = {
        {"mru begins with de",
         {.sources = Sources{{"xkb", "us"}, {"xkb", "de"}}, .mru_sources = Sources{{"xkb", "de"}, {"xkb", "us"}}},
         true,
         KeyboardLayout{.layout = "us,de", .variant = ",", .active_index = 1, .active_known = true}},
        {"one source with a variant",
         {.sources = Sources{{"xkb", "us+intl"}}},
         true,
         KeyboardLayout{.layout = "us", .variant = "intl", .active_index = 0, .active_known = true}},
        {"ibus before xkb, current 0, no xkb in mru",
         {.sources = Sources{{"ibus", "anthy"}, {"xkb", "jp"}},
          .current = 0,
          .mru_sources = Sources{{"ibus", "anthy"}}},
         true,
         KeyboardLayout{.layout = "jp", .active_index = 0, .active_known = true}},
        {"ibus only", {.sources = Sources{{"ibus", "anthy"}}}, true, std::nullopt},
        {"mru by layout when the variant differs",
         {.sources = Sources{{"xkb", "us"}, {"xkb", "de+nodeadkeys"}}, .mru_sources = Sources{{"xkb", "de"}}},
         true,
         KeyboardLayout{.layout = "us,de", .variant = ",nodeadkeys", .active_index = 1, .active_known = true}},
        {"current counts xkb positions",
         {.sources = Sources{{"ibus", "anthy"}, {"xkb", "us"}, {"xkb", "fr"}}, .current = 2},
         false,
         KeyboardLayout{.layout = "us,fr", .variant = ",", .active_index = 1, .active_known = true}},
        {"cinnamon ignores mru",
         {.sources = Sources{{"xkb", "us"}, {"xkb", "de"}}, .current = 0, .mru_sources = Sources{{"xkb", "de"}}},
         false,
         KeyboardLayout{.layout = "us,de", .variant = ",", .active_index = 0, .active_known = true}},
        {"options trimmed and joined",
         {.sources = Sources{{"xkb", "us"}}, .xkb_options = {" grp:alt_shift_toggle ", "", "caps:escape"}},
         true,
         KeyboardLayout{.layout = "us", .options = "grp:alt_shift_toggle,caps:escape", .active_known = true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(input_sources_layout(c.values, c.use_mru), c.layout) << c.name;
}

TEST(EnvironmentLayout, TheLayoutVariableIsRequiredAndNoActiveLayoutIsReported)
{
    ov::test::EnvMap env{{"XKB_DEFAULT_LAYOUT", "us,de"}, {"XKB_DEFAULT_OPTIONS", " grp:alt_shift_toggle "}};
    EXPECT_EQ(environment_layout(ov::test::env_lookup(env)),
              (KeyboardLayout{.layout = "us,de", .options = "grp:alt_shift_toggle", .active_known = false}));
    env["XKB_DEFAULT_LAYOUT"] = "(unset)";
    EXPECT_EQ(environment_layout(ov::test::env_lookup(env)), std::nullopt);
}

TEST(CurrentLayout, OnWlrootsWithNoSourceAtAllTheAnswerIsAbsent)
{
    const ov::test::TempDir home;
    ov::test::EnvMap env{{"HOME", home.path().string()},
                         {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()}};
    EXPECT_EQ(current_layout(DesktopKind::OtherWlroots, ov::test::env_lookup(env)), std::nullopt);
    env["XKB_DEFAULT_LAYOUT"] = "us,de";
    const auto layout = current_layout(DesktopKind::OtherWlroots, ov::test::env_lookup(env));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->layout, "us,de");
    EXPECT_FALSE(layout->active_known);
    EXPECT_EQ(language_of_layout(*layout), std::nullopt);
}

TEST(CurrentLayout, TheKdeFileIsTheFallBackOnEveryDesktop)
{
    const ov::test::TempDir home;
    fs::create_directories(home.path() / ".config");
    std::ofstream(home.path() / ".config" / "kxkbrc") << "[Layout]\nLayoutList=fr\n";
    ov::test::EnvMap env{{"HOME", home.path().string()}, {"DBUS_SYSTEM_BUS_ADDRESS", "not an address"}};
    const auto layout = current_layout(DesktopKind::Other, ov::test::env_lookup(env));
    ASSERT_TRUE(layout);
    EXPECT_EQ(language_of_layout(*layout), "fr");
}

TEST(LayoutLanguage, LayoutNamesAreMappedByTheTableAndElseTakenWhenSupported)
{
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"gb", "en"}, {"ca", "fr"},          {"et", "am"}, {"ee", "et"},   {"lk", "si"},
        {"si", "sl"}, {"mm", "my"},          {"my", "ms"}, {"be", "nl"},   {"latam", "es"},
        {"fo", "fo"}, {"epo", std::nullopt}, {"DE", "de"}, {" us ", "en"}, {"", std::nullopt},
    };
    for (const auto& [name, code] : cases)
        EXPECT_EQ(language_of_layout_name(name), code) << name;
}

TEST(LayoutLanguage, WithSeveralLayoutsOnlyAKnownActiveOneCounts)
{
    const KeyboardLayout two{.layout = "us,de", .active_index = 1, .active_known = true};
    EXPECT_EQ(language_of_layout(two), "de");
    EXPECT_EQ(language_of_layout(KeyboardLayout{.layout = "us,de", .active_index = 1, .active_known = false}),
              std::nullopt);
    EXPECT_EQ(language_of_layout(KeyboardLayout{.layout = "us,de", .active_index = 7, .active_known = true}), "en");
    EXPECT_EQ(language_of_layout(KeyboardLayout{.layout = " , "}), std::nullopt);
    EXPECT_EQ(language_of_layout(KeyboardLayout{.layout = "ru"}), "ru");
}

} // namespace
} // namespace ov::platform::layout
