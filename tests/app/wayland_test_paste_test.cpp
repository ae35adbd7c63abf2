// The test paste of the main page, run in the program on a Wayland session
// (headless sway) whose desktop portal is the stub: the keys it sends and the
// clipboard text the focused application would read at the paste chord.

#include "core/text/timestamp.hpp"
#include "platform/system/input_access.hpp"
#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/notification_recorder.hpp"
#include "support/stub_portal.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <utility>

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ov::test::read_file;

constexpr std::int32_t kLeftCtrl = 29; // evdev key codes, as the portal takes them
constexpr std::int32_t kLeftShift = 42;
constexpr std::int32_t kV = 47;
constexpr std::int32_t kInsert = 110;
constexpr std::uint32_t kPressed = 1;
constexpr std::uint32_t kReleased = 0;

const ov::test::Environment kWaylandSession = {{"XDG_SESSION_TYPE", "wayland"}, {"ORVANE_FORCE_UI_BACKEND", "x11"}};

// What the Wayland session offers to paste, clipboard and primary selection.
struct Offered {
    std::string clipboard;
    std::string primary;
};

// Reads what is offered when the chord's key (not a modifier) goes down, as the
// focused application would.
class PasteReader {
public:
    explicit PasteReader(ov::test::Environment env) : env_(std::move(env)) {}

    void on_key(const std::string& method, std::int32_t key, std::uint32_t state)
    {
        if (method != "NotifyKeyboardKeycode" || state != kPressed || key == kLeftShift || key == kLeftCtrl)
            return;
        Offered offered{.clipboard = read({"wl-paste", "--no-newline"}),
                        .primary = read({"wl-paste", "--primary", "--no-newline"})};
        std::lock_guard lock(mutex_);
        offered_.push_back(std::move(offered));
    }
    std::vector<Offered> offered() const
    {
        std::lock_guard lock(mutex_);
        return offered_;
    }

private:
    std::string read(const std::vector<std::string>& argv) const
    {
        auto pasted = ov::test::run_program(argv, env_, 10s);
        return pasted.exit_code == 0 ? pasted.output : "<nothing offered: " + pasted.output + ">";
    }

    ov::test::Environment env_;
    mutable std::mutex mutex_;
    std::vector<Offered> offered_;
};

// The X11 clipboard: the program's windows are XWayland clients here, so its
// backup and restore go through X11.
std::string x11_clipboard_text(const ov::test::Environment& env)
{
    auto pasted = ov::test::run_program({"xclip", "-o", "-selection", "clipboard"}, env, 10s);
    return pasted.exit_code == 0 ? pasted.output : std::string();
}

// The app id of the window sway has focused; empty when none.
std::string focused_app_id(const ov::test::Environment& env)
{
    auto tree = ov::test::run_program({"swaymsg", "-r", "-t", "get_tree"}, env, 10s);
    if (tree.exit_code != 0)
        return {};
    const auto root = nlohmann::json::parse(tree.output, nullptr, false);
    if (!root.is_object())
        return {};
    std::string found;
    std::function<void(const nlohmann::json&)> visit = [&](const nlohmann::json& node) {
        if (node.value("focused", false) && node.contains("app_id") && node["app_id"].is_string())
            found = node["app_id"].get<std::string>();
        for (const char* children : {"nodes", "floating_nodes"})
            if (node.contains(children))
                for (const auto& child : node[children])
                    visit(child);
    };
    visit(root);
    return found;
}

// The reply of a command as the page got it, its keys in their order.
std::string page_reply(ov::test::WebDriver& driver, const std::string& command)
{
    const auto reply = driver.run_async("const done = arguments[arguments.length - 1];"
                                        "window.__orvane.callCommand(" +
                                        nlohmann::json(command).dump() +
                                        ", {}).then((value) => done(JSON.stringify(value)), "
                                        "(error) => done('rejected: ' + String(error)));");
    return reply.is_string() ? reply.get<std::string>() : reply.dump();
}

using Key = std::pair<std::int32_t, std::uint32_t>;

std::vector<Key> keys_of(const std::vector<ov::test::StubPortalCall>& calls)
{
    std::vector<Key> keys;
    for (const auto& call : calls)
        keys.emplace_back(call.keycode, call.state);
    return keys;
}

class WaylandTestPaste : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "sway runs as the unprivileged user, which needs root to switch to";
        if (!ov::test::find_program("WebKitWebDriver"))
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        if (ov::platform::system::check_input_device_access())
            GTEST_SKIP() << "this machine's input devices are usable: keys would go through uinput";
        rig_.emplace(ov::test::RigParts{.display = true, .stand_in = true, .wayland = true});
        notifications_.emplace(rig_->session_bus().address());
        reader_.emplace(rig_->environment());
    }

    fs::path product_folder() const { return rig_->config_home() / "orvane"; }
    fs::path token_file() const { return product_folder() / "remote-desktop-token"; }
    std::string log() const { return read_file(product_folder() / "diagnostics.log"); }

    void save_grant(const std::string& token)
    {
        fs::create_directories(product_folder());
        ::chmod(product_folder().c_str(), 0700);
        ov::test::write_file(token_file(), token);
        ::chmod(token_file().c_str(), 0600);
    }

    void start_portal(ov::test::StubPortalScript script)
    {
        script.on_key = [this](const std::string& method, std::int32_t key, std::uint32_t state) {
            reader_->on_key(method, key, state);
        };
        portal_.emplace(rig_->session_bus().address(), std::move(script));
    }

    // The program, once its main page has loaded.
    void start_orvane()
    {
        driver_.emplace(*rig_, ORVANE_EXECUTABLE, kWaylandSession);
        ASSERT_TRUE(ov::test::wait_until([&] { return log().find("Orvane 1.6.5 started") != std::string::npos; }, 60s))
            << log();
        ASSERT_TRUE(ov::test::wait_until(
            [&] { return driver_->command("GET", "/url") == "orvane://localhost/index.html"; }, 60s));
        ASSERT_TRUE(ov::test::wait_until(
            [&] { return log().find("[INFO] [config] Main window loaded") != std::string::npos; }, 30s))
            << log();
    }

    std::optional<ov::test::DesktopRig> rig_;
    std::optional<ov::test::NotificationRecorder> notifications_;
    std::optional<PasteReader> reader_;
    std::optional<ov::test::StubPortal> portal_;
    std::optional<ov::test::WebDriver> driver_;
};

// The stamp of a test paste's text, when the text is one.
std::optional<std::string> test_paste_stamp(const std::string& text)
{
    static const std::regex pattern(R"(Orvane test paste \((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)\))");
    std::smatch match;
    if (!std::regex_match(text, match, pattern))
        return std::nullopt;
    return match[1].str();
}

// With the grant saved, the portal session starts without a dialog; the
// stamped text is offered on the Wayland session while the chord for the
// focused application goes out as keycodes, and the user's own clipboard
// comes back afterwards.
TEST_F(WaylandTestPaste, WithASavedGrantTheStampedTextIsPastedWithTheChordOfTheFocusedApp)
{
    save_grant("grant-1");
    start_portal({.restore_token = std::string("grant-2")});
    const auto env = rig_->environment();
    ov::test::ChildProcess owner(
        {.argv = {"xclip", "-quiet", "-selection", "clipboard"}, .env = env, .stdin_data = "the user's own"});
    ASSERT_TRUE(ov::test::wait_until([&] { return x11_clipboard_text(env) == "the user's own"; }));
    ASSERT_NO_FATAL_FAILURE(start_orvane());

    // Nothing focused: Shift+Insert, which reads the clipboard or the primary selection.
    const auto before = ov::text::utc_timestamp(std::chrono::system_clock::now());
    const auto reply = page_reply(*driver_, "test_wayland_paste");
    const auto after = ov::text::utc_timestamp(std::chrono::system_clock::now());
    ASSERT_EQ(reply, R"({"success":true,"disposition":"inserted"})") << log();

    // One session, restored from the saved grant: no dialog was needed.
    ASSERT_EQ(portal_->calls_of("Start").size(), 1u);
    const auto selected = portal_->calls_of("SelectDevices");
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].options, (std::map<std::string, std::string>{
                                       {"types", "1"}, {"restore_token", "grant-1"}, {"persist_mode", "2"}}));
    const auto keys = portal_->calls_of("NotifyKeyboardKeycode");
    EXPECT_EQ(
        keys_of(keys),
        (std::vector<Key>{{kLeftShift, kPressed}, {kInsert, kPressed}, {kInsert, kReleased}, {kLeftShift, kReleased}}));
    for (const auto& key : keys)
        EXPECT_EQ(key.session, selected[0].session);
    EXPECT_TRUE(portal_->calls_of("NotifyKeyboardKeysym").empty());
    ASSERT_TRUE(portal_->wait_for_call("Close"));
    EXPECT_EQ(portal_->calls_of("Close")[0].session, selected[0].session);
    // The portal's newer token replaces the saved one.
    EXPECT_EQ(read_file(token_file()), "grant-2");

    const auto offered = reader_->offered();
    ASSERT_EQ(offered.size(), 1u);
    const auto stamp = test_paste_stamp(offered[0].clipboard);
    ASSERT_TRUE(stamp) << offered[0].clipboard;
    EXPECT_LE(before, *stamp);
    EXPECT_GE(after, *stamp);
    EXPECT_EQ(offered[0].primary, offered[0].clipboard);

    ASSERT_TRUE(notifications_->wait_for(2));
    EXPECT_EQ(notifications_->received(), (std::vector<ov::test::Notification>{
                                              {"Orvane", "Test paste will run in ~1.2s. Focus the target app now."},
                                              {"Orvane", "Test paste sent."},
                                          }));
    EXPECT_TRUE(ov::test::wait_until([&] { return x11_clipboard_text(env) == "the user's own"; }, 20s))
        << x11_clipboard_text(env);

    // A terminal focused: its own chord, Ctrl+Shift+V.
    ov::test::ChildProcess terminal(
        {.argv = {"foot", "sh", "-c", "sleep 600"}, .env = env, .log_file = rig_->root() / "foot.out"});
    ASSERT_TRUE(ov::test::wait_until([&] { return focused_app_id(env) == "foot"; }, 30s))
        << read_file(rig_->root() / "foot.out");
    ASSERT_EQ(page_reply(*driver_, "test_wayland_paste"), R"({"success":true,"disposition":"inserted"})") << log();
    const auto chord = portal_->calls_of("NotifyKeyboardKeycode");
    ASSERT_EQ(chord.size(), 10u);
    EXPECT_EQ(keys_of({chord.begin() + 4, chord.end()}), (std::vector<Key>{{kLeftCtrl, kPressed},
                                                                           {kLeftShift, kPressed},
                                                                           {kV, kPressed},
                                                                           {kV, kReleased},
                                                                           {kLeftShift, kReleased},
                                                                           {kLeftCtrl, kReleased}}));
    ASSERT_EQ(reader_->offered().size(), 2u);
    EXPECT_TRUE(test_paste_stamp(reader_->offered()[1].clipboard)) << reader_->offered()[1].clipboard;
    EXPECT_EQ(read_file(token_file()), "grant-2");
}

// No grant saved and the desktop's dialog declined: the start-up ask and the
// paste's own sessions are all refused, no key goes out and the page hears of
// the failure. Allowed later, the paste's own dialog saves the grant.
TEST_F(WaylandTestPaste, WithoutAGrantARefusedDialogFailsThePasteAndTellsTheUserUntilOneIsAllowed)
{
    start_portal({.start_response = 1});
    ASSERT_NO_FATAL_FAILURE(start_orvane());
    // A returning user's start asks for keyboard control by itself.
    ASSERT_TRUE(ov::test::wait_until(
        [&] { return log().find("Keyboard control not allowed in the desktop dialog") != std::string::npos; }, 30s))
        << log();
    ASSERT_TRUE(notifications_->wait_for(2));
    const auto asked = portal_->calls_of("Start").size();

    EXPECT_EQ(page_reply(*driver_, "test_wayland_paste"), R"({"success":false,"error":"Paste attempt failed"})")
        << log();

    // The paste asked again, without a token, and was refused each time.
    EXPECT_GT(portal_->calls_of("Start").size(), asked);
    for (const auto& selected : portal_->calls_of("SelectDevices"))
        EXPECT_EQ(selected.options.count("restore_token"), 0u);
    EXPECT_TRUE(portal_->calls_of("NotifyKeyboardKeycode").empty());
    EXPECT_TRUE(reader_->offered().empty());
    EXPECT_FALSE(fs::exists(token_file()));

    ASSERT_TRUE(notifications_->wait_for(4));
    EXPECT_EQ(notifications_->bodies(), (std::vector<std::string>{
                                            "To let Orvane type for you, allow keyboard control in the dialog "
                                            "that opens.",
                                            "Keyboard control was not allowed. Orvane will ask again the next time "
                                            "it types.",
                                            "Test paste will run in ~1.2s. Focus the target app now.",
                                            "Test paste failed. Check logs and Wayland setup.",
                                        }));
    EXPECT_NE(log().find("Insert failed in an unknown app: other [E-INS-01]"), std::string::npos) << log();

    // Allowed the next time: that paste's dialog gives the grant, and the one after needs none.
    portal_.reset();
    start_portal({});
    EXPECT_EQ(page_reply(*driver_, "test_wayland_paste"), R"({"success":true,"disposition":"inserted"})") << log();
    EXPECT_EQ(portal_->calls_of("SelectDevices").at(0).options.count("restore_token"), 0u);
    EXPECT_EQ(read_file(token_file()), "grant-1");
    EXPECT_EQ(page_reply(*driver_, "test_wayland_paste"), R"({"success":true,"disposition":"inserted"})") << log();
    const auto selected = portal_->calls_of("SelectDevices");
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[1].options.at("restore_token"), "grant-1");
    ASSERT_EQ(reader_->offered().size(), 2u);
    EXPECT_TRUE(test_paste_stamp(reader_->offered()[1].clipboard)) << reader_->offered()[1].clipboard;
}

} // namespace
} // namespace ov::app
