#include "app/commands/wayland_extension.hpp"

#include "core/base/owned.hpp"
#include "core/log/log.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace ov::app::commands {
namespace {

namespace fs = std::filesystem;
using ov::log::Level;

const fs::path kShippedResources = ORVANE_SHIPPED_RESOURCES;
constexpr const char* kInstalled = "GNOME helper extension installed; sign out and back in";

// Runs a program and gives its exit status, 0 for success.
int run(std::vector<std::string> argv)
{
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    int status = -1;
    GError* error = nullptr;
    const bool started = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                      nullptr, &status, &error);
    g_clear_error(&error);
    return started ? status : -1;
}

// A user's home in a temporary folder and GNOME Shell's settings in memory,
// with its schema compiled into a folder of the test's own.
class HelperExtensionInstall : public ::testing::Test {
protected:
    ov::test::TempDir dir{"orvane-extension"};
    fs::path home = dir.make_dir("home");
    fs::path resources = dir.make_dir("resources");
    fs::path installed = home / ".local/share/gnome-shell/extensions" / std::string(kHelperExtensionId);
    std::optional<ov::test::ScopedEnv> env;
    ov::log::Capture log;
    std::vector<std::pair<std::string, std::string>> notes;
    bool signed_in = true;

    void SetUp() override
    {
        fs::copy(kShippedResources, resources, fs::copy_options::recursive);
        env.emplace(
            ov::test::Environment{{"GSETTINGS_BACKEND", "memory"}, {"GSETTINGS_SCHEMA_DIR", schema_folder().string()}});
        // The memory backend lives as long as the process, so each test starts from the default list.
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        ov::Owned<GSettingsSchema, g_settings_schema_unref> schema(
            source ? g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE) : nullptr);
        if (schema) {
            ov::Owned<GSettings, g_object_unref> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
            g_settings_reset(settings.get(), "enabled-extensions");
            g_settings_sync();
        }
    }

    virtual fs::path schema_folder()
    {
        const fs::path folder = dir.make_dir("schemas");
        fs::copy_file(fs::path(ORVANE_TEST_SCHEMAS) / "org.gnome.shell.gschema.xml",
                      folder / "org.gnome.shell.gschema.xml");
        EXPECT_EQ(run({"glib-compile-schemas", folder.string()}), 0);
        return folder;
    }

    ShellExtensionContext context()
    {
        return {.wayland_session = true,
                .gnome = true,
                .resource_folder = resources,
                .home = home,
                .shell_version = [] { return std::optional<std::string>("49.1"); },
                .signed_in = [this] { return signed_in; },
                .notify = [this](std::string title, std::string body) { notes.emplace_back(title, body); }};
    }

    fs::path shipped(const char* name) const
    {
        return resources / "gnome-shell" / std::string(kHelperExtensionId) / name;
    }

    std::vector<std::string> enabled() const
    {
        ov::Owned<GSettings, g_object_unref> settings(g_settings_new("org.gnome.shell"));
        ov::Owned<gchar*, g_strfreev> list(g_settings_get_strv(settings.get(), "enabled-extensions"));
        std::vector<std::string> out;
        for (gchar** entry = list.get(); *entry; ++entry)
            out.emplace_back(*entry);
        return out;
    }

    void set_enabled(const std::vector<const char*>& entries) const
    {
        ov::Owned<GSettings, g_object_unref> settings(g_settings_new("org.gnome.shell"));
        auto list = entries;
        list.push_back(nullptr);
        g_settings_set_strv(settings.get(), "enabled-extensions", list.data());
        g_settings_sync();
    }

    int installed_lines() const
    {
        int count = 0;
        for (const auto& record : log.records())
            count += record.message.starts_with(kInstalled);
        return count;
    }
};

TEST_F(HelperExtensionInstall, FirstStartCopiesBothFilesAndEnablesOnceAndTheSecondChangesNothing)
{
    set_enabled({"other@example.org", "another@example.org"});
    install_gnome_helper_extension(context());

    EXPECT_EQ(ov::test::read_file(installed / "metadata.json"), ov::test::read_file(shipped("metadata.json")));
    EXPECT_EQ(ov::test::read_file(installed / "extension.js"), ov::test::read_file(shipped("extension.js")));
    EXPECT_EQ(enabled(),
              (std::vector<std::string>{"other@example.org", "another@example.org", std::string(kHelperExtensionId)}));
    EXPECT_TRUE(log.contains(Level::Info, "GNOME helper extension installed; sign out and back in to enable per-app "
                                          "settings and keep the hotkey from apps [E-WL-05]"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, "Orvane");
    EXPECT_EQ(notes[0].second, "GNOME helper installed. Sign out and back in to keep the hotkey from typing into apps "
                               "and to finish enabling per-app preferences.");

    const auto written = fs::last_write_time(installed / "extension.js");
    install_gnome_helper_extension(context());
    EXPECT_EQ(fs::last_write_time(installed / "extension.js"), written);
    EXPECT_EQ(enabled().size(), 3u);
    EXPECT_EQ(installed_lines(), 1);
    EXPECT_EQ(notes.size(), 1u);
}

TEST_F(HelperExtensionInstall, OnlyTheFileThatDiffersByAByteIsRewritten)
{
    install_gnome_helper_extension(context());
    auto changed = ov::test::read_file(shipped("extension.js"));
    changed.back() = changed.back() == '\n' ? ' ' : '\n';
    ov::test::write_file(installed / "extension.js", changed);
    ov::test::write_file(installed / "notes.txt", "the user's own file");
    const auto metadata_written = fs::last_write_time(installed / "metadata.json");

    install_gnome_helper_extension(context());
    EXPECT_EQ(ov::test::read_file(installed / "extension.js"), ov::test::read_file(shipped("extension.js")));
    EXPECT_EQ(fs::last_write_time(installed / "metadata.json"), metadata_written);
    EXPECT_EQ(ov::test::read_file(installed / "notes.txt"), "the user's own file");
    EXPECT_EQ(installed_lines(), 2);
}

TEST_F(HelperExtensionInstall, AnIdentifierRemovedByTheUserComesBackAndATwiceEnabledOneStaysAsItIs)
{
    install_gnome_helper_extension(context());
    set_enabled({"other@example.org"});
    signed_in = false;
    install_gnome_helper_extension(context());
    EXPECT_EQ(enabled(), (std::vector<std::string>{"other@example.org", std::string(kHelperExtensionId)}));
    EXPECT_EQ(installed_lines(), 2);
    EXPECT_EQ(notes.size(), 1u) << "signed out: the log line only";

    const std::string id(kHelperExtensionId);
    set_enabled({id.c_str(), "other@example.org", id.c_str()});
    install_gnome_helper_extension(context());
    EXPECT_EQ(enabled(), (std::vector<std::string>{id, "other@example.org", id}));
    EXPECT_EQ(installed_lines(), 2);
}

TEST_F(HelperExtensionInstall, OtherSessionsDesktopsAndSandboxesAreLeftAlone)
{
    struct Case {
        const char* name;
        bool wayland, gnome, sandboxed, resources;
    } const cases[] = {
        {"x11", false, true, false, true},
        {"KDE on Wayland", true, false, false, true},
        {"sandboxed", true, true, true, true},
        {"no resource folder", true, true, false, false},
    };
    for (const auto& c : cases) {
        auto ctx = context();
        ctx.wayland_session = c.wayland;
        ctx.gnome = c.gnome;
        ctx.sandboxed = c.sandboxed;
        if (!c.resources)
            ctx.resource_folder.reset();
        install_gnome_helper_extension(ctx);
        EXPECT_FALSE(fs::exists(home / ".local")) << c.name;
        EXPECT_TRUE(enabled().empty()) << c.name;
    }
    EXPECT_TRUE(log.records().empty());
}

TEST_F(HelperExtensionInstall, FailuresAreLoggedWithTheirReasonAndStopTheRest)
{
    auto no_home = context();
    no_home.home.reset();
    install_gnome_helper_extension(no_home);
    EXPECT_TRUE(
        log.contains(Level::Warn, "GNOME helper extension could not be installed: no home directory [E-WL-06]"));

    fs::remove(shipped("metadata.json"));
    install_gnome_helper_extension(context());
    EXPECT_TRUE(log.contains(Level::Warn,
                             "GNOME helper extension could not be installed: " + shipped("metadata.json").string() +
                                 ": No such file or directory [E-WL-06]"));
    EXPECT_FALSE(fs::exists(installed / "extension.js"));
    EXPECT_TRUE(enabled().empty());
    EXPECT_EQ(installed_lines(), 0);
}

TEST_F(HelperExtensionInstall, AFailureOnTheSecondFileKeepsTheFirst)
{
    fs::create_directories(installed / "extension.js"); // a folder cannot be written as a file
    install_gnome_helper_extension(context());
    EXPECT_EQ(ov::test::read_file(installed / "metadata.json"), ov::test::read_file(shipped("metadata.json")));
    EXPECT_TRUE(log.contains(Level::Warn, "could not be installed: " + (installed / "extension.js").string() + ": "));
    EXPECT_TRUE(enabled().empty());
}

TEST_F(HelperExtensionInstall, TheDevelopmentFolderServesWhenTheResourceFolderHoldsNoExtension)
{
    auto ctx = context();
    ctx.resource_folder = dir.make_dir("empty-resources");
    ctx.development_folder = resources;
    install_gnome_helper_extension(ctx);
    EXPECT_EQ(ov::test::read_file(installed / "extension.js"), ov::test::read_file(shipped("extension.js")));
}

// GNOME Shell's settings without the enabled list: the files alone decide.
class HelperExtensionWithoutShellSchema : public HelperExtensionInstall {
protected:
    fs::path schema_folder() override { return dir.make_dir("no-schemas"); }
};

TEST_F(HelperExtensionWithoutShellSchema, FilesAreStillInstalledAndOnlyTheirChangeIsLogged)
{
    install_gnome_helper_extension(context());
    EXPECT_TRUE(fs::exists(installed / "extension.js"));
    EXPECT_EQ(installed_lines(), 1);
    install_gnome_helper_extension(context());
    EXPECT_EQ(installed_lines(), 1);
}

TEST_F(HelperExtensionInstall, TheRunningShellsVersionChoosesTheCopyItLoads)
{
    auto legacy = [&](const char* name) {
        return resources / "gnome-shell-43" / std::string(kHelperExtensionId) / name;
    };
    const struct {
        std::optional<std::string> version;
        bool legacy;
    } cases[] = {{"44.9", true},  {"43.0", true},  {"45.1", false}, {"48.alpha", false},
                 {"49.2", false}, {"50.0", false}, {"51.rc", false}};
    for (const auto& c : cases) {
        auto ctx = context();
        ctx.shell_version = [&c] { return c.version; };
        install_gnome_helper_extension(ctx);
        const auto script = c.legacy ? legacy("extension.js") : shipped("extension.js");
        const auto metadata = c.legacy ? legacy("metadata.json") : shipped("metadata.json");
        EXPECT_EQ(ov::test::read_file(installed / "extension.js"), ov::test::read_file(script))
            << c.version.value_or("unknown");
        EXPECT_EQ(ov::test::read_file(installed / "metadata.json"), ov::test::read_file(metadata))
            << c.version.value_or("unknown");
    }
    // The first install and the switch to the other copy; equal copies change nothing.
    EXPECT_EQ(installed_lines(), 2);
}

TEST_F(HelperExtensionInstall, AShellNoCopyIsForOrWhoseVersionIsUnknownGetsNothing)
{
    const struct {
        std::optional<std::string> version;
        const char* reason;
    } cases[] = {{std::nullopt, "the GNOME Shell version could not be read"},
                 {"52.0", "GNOME Shell 52.0 is not supported"},
                 {"42.9", "GNOME Shell 42.9 is not supported"},
                 {"next", "GNOME Shell next is not supported"}};
    for (const auto& c : cases) {
        auto ctx = context();
        ctx.shell_version = [&c] { return c.version; };
        install_gnome_helper_extension(ctx);
        EXPECT_TRUE(log.contains(Level::Warn, std::string("GNOME helper extension could not be installed: ") +
                                                  c.reason + " [E-WL-06]"))
            << c.reason;
    }
    EXPECT_FALSE(fs::exists(installed)) << "nothing the shell would refuse is installed";
    EXPECT_TRUE(enabled().empty());
    EXPECT_EQ(installed_lines(), 0);
    EXPECT_TRUE(notes.empty()) << "the user is not asked to sign out for nothing";
}

// --- The shipped extension ---------------------------------------------------

// Each shipped copy, with the file name node checks it under and what marks its module format.
struct ShippedCopy {
    const char* folder;
    const char* checked_as;
    const char* format_mark;
};
constexpr ShippedCopy kShippedCopies[] = {
    {"gnome-shell", "extension.mjs", "export default class"},
    {"gnome-shell-43", "extension.cjs", "function init()"},
};

TEST(HelperExtensionFiles, EachCopyDeclaresTheIdentifierAndTheShellVersionsThatChooseIt)
{
    std::set<int> declared;
    for (const auto& copy : kShippedCopies) {
        const auto metadata = nlohmann::json::parse(
            ov::test::read_file(kShippedResources / copy.folder / std::string(kHelperExtensionId) / "metadata.json"));
        EXPECT_EQ(metadata.at("uuid"), kHelperExtensionId) << copy.folder;
        EXPECT_FALSE(metadata.at("name").get<std::string>().empty()) << copy.folder;
        ASSERT_FALSE(metadata.at("shell-version").empty()) << copy.folder;
        for (const auto& version : metadata.at("shell-version")) {
            EXPECT_EQ(helper_extension_resources(version.get<std::string>()), copy.folder) << version;
            declared.insert(std::stoi(version.get<std::string>()));
        }
    }
    // Every current release is declared by the copy chosen for it, and a
    // release no copy declares is chosen for none.
    for (const int major : {43, 44, 45, 46, 47, 48, 49, 50, 51})
        EXPECT_TRUE(declared.contains(major)) << major;
    for (int major = 40; major <= 60; ++major)
        EXPECT_EQ(helper_extension_resources(std::to_string(major) + ".1").has_value(), declared.contains(major))
            << major;
    EXPECT_FALSE(helper_extension_resources(std::nullopt));
}

TEST(HelperExtensionFiles, EachScriptParsesAndServesTheInterfaceTheApplicationCalls)
{
    for (const auto& copy : kShippedCopies) {
        SCOPED_TRACE(copy.folder);
        const ov::test::TempDir dir;
        const auto script =
            ov::test::read_file(kShippedResources / copy.folder / std::string(kHelperExtensionId) / "extension.js");
        ov::test::write_file(dir.path() / copy.checked_as, script);
        EXPECT_EQ(run({"node", "--check", (dir.path() / copy.checked_as).string()}), 0);

        EXPECT_NE(script.find("'com.orvane.DuvozEvirir'"), std::string::npos);
        EXPECT_NE(script.find("'/com/orvane/DuvozEvirir'"), std::string::npos);
        EXPECT_NE(script.find(copy.format_mark), std::string::npos);
        // The introspection the extension exports, checked by D-Bus's own parser.
        const auto begin = script.find("<node>");
        const auto end = script.find("</node>");
        ASSERT_NE(begin, std::string::npos);
        ASSERT_NE(end, std::string::npos);
        GError* error = nullptr;
        ov::Owned<GDBusNodeInfo, g_dbus_node_info_unref> node(
            g_dbus_node_info_new_for_xml(script.substr(begin, end + 7 - begin).c_str(), &error));
        ASSERT_TRUE(node) << (error ? error->message : "");
        GDBusInterfaceInfo* interface = g_dbus_node_info_lookup_interface(node.get(), "com.orvane.DuvozEvirir");
        ASSERT_NE(interface, nullptr);
        auto signature = [&](const char* method, bool in) {
            GDBusMethodInfo* info = g_dbus_interface_info_lookup_method(interface, method);
            std::string out;
            if (!info)
                return std::string("missing");
            for (GDBusArgInfo** arg = in ? info->in_args : info->out_args; arg && *arg; ++arg)
                out += (*arg)->signature;
            return out;
        };
        EXPECT_EQ(signature("GrabHotkey", true), "us");
        EXPECT_EQ(signature("GrabHotkey", false), "b");
        EXPECT_EQ(signature("ReleaseHotkey", true), "u");
        EXPECT_EQ(signature("ReleaseHotkey", false), "");
        EXPECT_EQ(signature("GetActiveWindow", true), "");
        EXPECT_EQ(signature("GetActiveWindow", false), "s");
    }
}

} // namespace
} // namespace ov::app::commands
