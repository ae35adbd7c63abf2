/*
 * Checks how compositor answers become a WindowIdentity and then a FocusedApp. The table tests
 * hand JSON straight to the Hyprland, sway and GNOME parsers and compare through expect_identity.
 * The last two tests go the whole way: a fake server listens on a socket, the environment map
 * leads the reader to it, and a promise carries the request it received back to the test.
 */
#include "platform/focused_app/wayland_focus.hpp"

#include "platform/compositor/i3_ipc.hpp"

#include "support/env_map.hpp"
#include "support/socket_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <future>

namespace ov::platform::focused_app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Comes back empty for every class, which forces app_id and display_name to be worked out from the
// window's own data.
EntryLookup no_entries()
{
    return [](std::string_view, std::span<const std::string>) { return std::optional<std::string>(); };
}

struct IdentityCase {
    const char* reply;
    std::optional<WindowIdentity> identity;
};

void expect_identity(const std::optional<WindowIdentity>& got, const std::optional<WindowIdentity>& want,
                     const char* what)
{
    SCOPED_TRACE(what);
    // ASSERT leaves only this helper, so the caller's loop goes on with the next reply. It also
    // guards the dereferences below.
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want)
        return;
    EXPECT_EQ(got->window_class, want->window_class);
    EXPECT_EQ(got->pid_known, want->pid_known);
    EXPECT_EQ(got->pid, want->pid);
    EXPECT_EQ(got->name, want->name);
    EXPECT_EQ(got->title, want->title);
}

TEST(HyprlandActiveWindow, ReadsClassPidAndTitleAsGiven)
{
    // The class is trimmed and must be a non-blank string; the title keeps its spaces. A pid
    // counts only as a positive integer: 0, -3 and the float 12.0 leave it unknown without losing
    // the window.
    const IdentityCase cases[] = {
        {R"({"class":" kitty ","pid":4242,"title":"  ~/src  "})",
         WindowIdentity{.pid_known = true, .pid = 4242, .window_class = "kitty", .title = std::string("  ~/src  ")}},
        {R"({})", std::nullopt}, // no active window
        {R"({"class":"   "})", std::nullopt},
        {R"({"class":7})", std::nullopt},
        {R"({"class":"a","pid":0,"title":5})", WindowIdentity{.window_class = "a"}},
        {R"({"class":"a","pid":12.0})", WindowIdentity{.window_class = "a"}},
        {R"({"class":"a","pid":-3})", WindowIdentity{.window_class = "a"}},
        {R"(not json)", std::nullopt},
        {R"(["class"])", std::nullopt},
    };
    for (const auto& c : cases)
        expect_identity(hyprland_window_identity(c.reply), c.identity, c.reply);
}

TEST(SwayFocusedWindow, TakesTheFirstUsableClassAndATrimmedTitle)
{
    // app_id comes first, then the class, then the instance, with empty and null ones passed over:
    // "" gives way to Gimp, and null with no class to xterm. A blank name is no title, so
    // window_properties.title steps in where there is one.
    const IdentityCase cases[] = {
        {R"({"app_id":"","window_properties":{"class":"Gimp","instance":"gimp"},"name":" ","pid":9})",
         WindowIdentity{.pid_known = true, .pid = 9, .window_class = "Gimp"}},
        {R"({"app_id":null,"window_properties":{"instance":"xterm","title":" Terminal "},"name":"  "})",
         WindowIdentity{.window_class = "xterm", .title = std::string("Terminal")}},
        {R"({"app_id":" foot ","name":"  htop  ","pid":0})",
         WindowIdentity{.window_class = "foot", .title = std::string("htop")}},
        {R"({"name":"no class"})", std::nullopt},
    };
    for (const auto& c : cases)
        expect_identity(sway_window_identity(ordered_json::parse(c.reply)), c.identity, c.reply);
}

TEST(GnomeHelperReply, ReadsTheHelpersKeysWithTheirFallbacks)
{
    // wmClass beats the two id keys. A .desktop ending is cut in upper or lower case, but plain
    // "desktop" has no dot and stays. Fractions are allowed in pids here: 12.9 becomes 12, and
    // 1e12 is held at 4294967295, the largest 32-bit value.
    const IdentityCase cases[] = {
        {R"({"appId":"org.gnome.TextEditor.DESKTOP","pid":1e12})",
         WindowIdentity{.pid_known = true, .pid = 4294967295u, .window_class = "org.gnome.TextEditor"}},
        {R"({"wmClass":" Firefox ","gtkApplicationId":"org.x","appId":"y","name":" Firefox ","title":" Mail ","pid":12.9})",
         WindowIdentity{.pid_known = true,
                        .pid = 12,
                        .window_class = "Firefox",
                        .name = std::string("Firefox"),
                        .title = std::string("Mail")}},
        {R"({"gtkApplicationId":"org.gnome.Console","pid":0})", WindowIdentity{.window_class = "org.gnome.Console"}},
        {R"({"appId":".desktop","pid":-4})", WindowIdentity{.window_class = ""}}, // nothing left for a record
        {R"({"appId":"desktop"})", WindowIdentity{.window_class = "desktop"}},
        {R"({"appId":"x.desktop"})", WindowIdentity{.window_class = "x"}},
        {R"({"title":"only a title"})", std::nullopt},
        {R"("a string")", std::nullopt},
    };
    for (const auto& c : cases)
        expect_identity(gnome_window_identity(c.reply), c.identity, c.reply);
}

TEST(WaylandFocusedApp, HyprlandIsAskedForTheActiveWindowOnItsRequestSocket)
{
    ov::test::TempDir runtime;
    const fs::path folder = runtime.make_dir("hypr");
    fs::create_directories(folder / "abc");
    std::promise<std::string> request;
    // Good for one connection only: a second set_value on the same promise would throw.
    ov::test::SocketServer server(folder / "abc" / ".socket.sock", [&](Fd connection) {
        request.set_value(ov::test::read_once(connection.get()));
        ov::test::write_bytes(connection.get(), R"({"class":"org.kde.dolphin","title":"Home","pid":31})");
    });
    // The signature and the runtime folder together give the socket path: hypr, then abc, then
    // .socket.sock.
    const ov::test::EnvMap env{{"HYPRLAND_INSTANCE_SIGNATURE", "abc"}, {"XDG_RUNTIME_DIR", runtime.path()}};
    const auto app = hyprland_focused_app(ov::test::env_lookup(env), no_entries());
    ASSERT_TRUE(app);
    EXPECT_EQ(request.get_future().get(), "j/activewindow");
    EXPECT_EQ(app->app_id, "dolphin");
    EXPECT_EQ(app->display_name, "Dolphin");
    EXPECT_EQ(app->class_names, std::vector<std::string>{"org.kde.dolphin"});
    EXPECT_EQ(app->title, "Home");
    EXPECT_EQ(app->pid, 31u);

    const ov::test::EnvMap empty_signature{{"HYPRLAND_INSTANCE_SIGNATURE", ""}, {"XDG_RUNTIME_DIR", runtime.path()}};
    EXPECT_EQ(hyprland_focused_app(ov::test::env_lookup(empty_signature), no_entries()), std::nullopt);
    // The count may go up only after the client has its answer, hence the wait before the exact
    // check.
    ASSERT_TRUE(ov::test::wait_until([&] { return server.served() == 1; }));
    EXPECT_EQ(server.served(), 1); // the empty signature opened no connection
}

TEST(WaylandFocusedApp, SwayIsAskedForItsTreeAndTheFocusedNodeIsRead)
{
    ov::test::TempDir dir;
    std::promise<std::uint32_t> asked_type;
    ov::test::SocketServer server(dir.path() / "sway.sock", [&](Fd connection) {
        auto head = ov::test::read_bytes(connection.get(), compositor::kI3HeaderBytes);
        // An i3 header is 6 bytes of magic, 4 of length and 4 of type in host byte order, so byte
        // 10 is the low byte of the type on a little-endian machine. That is enough to recognise
        // 4, the request for the tree.
        asked_type.set_value(static_cast<unsigned char>((*head)[10]));
        // The focused node sits two levels down, after an unfocused sibling, so the search has to
        // descend and go on past node 3. Its null app_id leaves Gedit as the class.
        const std::string tree = R"({"id":1,"nodes":[{"id":2,"nodes":[
            {"id":3,"focused":false,"app_id":"other"},
            {"id":4,"focused":true,"app_id":null,"name":" notes.txt ","pid":555,
             "window_properties":{"class":"Gedit","instance":"gedit"}}]}]})";
        ov::test::write_bytes(connection.get(), compositor::encode_i3_ipc_message(4, tree));
    });
    const ov::test::EnvMap env{{"SWAYSOCK", server.path().string()}};
    const auto app = sway_focused_app(ov::test::env_lookup(env), no_entries());
    ASSERT_TRUE(app);
    EXPECT_EQ(asked_type.get_future().get(), 4u);
    EXPECT_EQ(app->app_id, "gedit");
    EXPECT_EQ(app->class_names, std::vector<std::string>{"Gedit"});
    EXPECT_EQ(app->title, "notes.txt");
    EXPECT_EQ(app->pid, 555u);
}

} // namespace
} // namespace ov::platform::focused_app
