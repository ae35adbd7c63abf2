// sway bindings on a real headless sway: a key press through a virtual
// keyboard (wtype) runs the binding, the watcher brings it back after a
// reload, its guard removes it on release and after a SIGKILL of the process
// that made it, and a binding of the user's own is never replaced.

#include "hotkey/desktop/probe.hpp"
#include "hotkey/desktop/routes.hpp"

#include "core/log/log.hpp"
#include "platform/compositor/i3_ipc.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/sway.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ov::hotkey::desktop {
namespace {

namespace compositor = ov::platform::compositor;
using ov::test::wait_until;
using namespace std::chrono_literals;

constexpr std::string_view kCombination = "Ctrl+Shift+space";

// sway's "binding" events, each read waiting at most as long as a sway under
// load may take to handle a key.
class BindingEvents {
public:
    explicit BindingEvents(const std::string& socket)
    {
        auto fd = compositor::connect_socket(socket, {.limits = {.send = 10s, .receive = 10s}});
        if (!fd)
            throw std::runtime_error("connect to sway: " + fd.error().text);
        fd_ = std::move(*fd);
        if (!compositor::send_i3_ipc_message(
                fd_.get(), static_cast<std::uint32_t>(compositor::I3MessageType::Subscribe), R"(["binding"])") ||
            !compositor::read_i3_ipc_message(fd_.get()))
            throw std::runtime_error("subscribe to sway's binding events");
    }
    // The command of the next binding that ran, or the read's failure.
    std::string next_command() const
    {
        auto message = compositor::read_i3_ipc_message(fd_.get());
        if (!message)
            return "no event: " + message.error().text;
        auto event = compositor::parse_i3_ipc_payload(message->payload);
        if (!event)
            return "not JSON";
        return event->value("/binding/command"_json_pointer, std::string("no command"));
    }

private:
    Fd fd_;
};

class SwayBindingTest : public testing::Test {
protected:
    explicit SwayBindingTest(std::string config = {}) : config_(std::move(config)) {}
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "sway runs as the unprivileged user, which needs root to switch to";
        sway_.emplace(config_);
    }
    ov::test::SwayCompositor& sway() { return *sway_; }

    std::unique_ptr<CompositorBinder> binder()
    {
        return std::make_unique<CompositorBinder>(SwayTarget{sway().ipc_socket()});
    }

    ov::test::RunResult swaymsg(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{"swaymsg", "--"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return ov::test::run_program(argv, {{"SWAYSOCK", sway().ipc_socket()}});
    }
    void press_control_shift_space()
    {
        const auto typed =
            ov::test::run_program({"wtype", "-M", "ctrl", "-M", "shift", "-k", "space", "-m", "shift", "-m", "ctrl"},
                                  {{"WAYLAND_DISPLAY", sway().wayland_display()}});
        ASSERT_EQ(typed.exit_code, 0) << typed.output;
    }
    // An unbindsym of the combination: whether sway still had a binding on it.
    bool unbind_finds_a_binding()
    {
        const auto result = swaymsg({"unbindsym", std::string(kCombination)});
        EXPECT_TRUE(result.exit_code == 0 || result.output.find("Could not find binding") != std::string::npos)
            << result.output;
        return result.exit_code == 0;
    }
    bool logged(ov::log::Level level, std::string_view text) const { return capture_.contains(level, text); }

    std::string config_;
    ov::log::Capture capture_;
    std::optional<ov::test::SwayCompositor> sway_;
};

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto stat = ov::test::read_file(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent)
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

// Gone, or a zombie nobody has reaped yet: it ran to its end.
bool finished(pid_t pid)
{
    const auto stat = ov::test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

Accelerator control_shift_space()
{
    return *parse_accelerator("Control+Shift+Space");
}

TEST_F(SwayBindingTest, APressRunsOurBindingAgainAfterAReloadAndNotAfterTheRelease)
{
    BindingEvents events(sway().ipc_socket());
    auto routes = binder();
    ASSERT_TRUE(routes->bind(1, control_shift_space()));
    press_control_shift_space();
    EXPECT_EQ(events.next_command(), "nop");

    ASSERT_EQ(swaymsg({"reload"}).exit_code, 0);
    ASSERT_TRUE(wait_until(
        [&] { return logged(ov::log::Level::Info, "Ctrl+Shift+space bound again after a sway config reload"); }));
    press_control_shift_space();
    EXPECT_EQ(events.next_command(), "nop");

    routes->release(1);
    EXPECT_FALSE(unbind_finds_a_binding());
}

TEST_F(SwayBindingTest, TheGuardUnbindsAfterTheProcessThatBoundIsKilled)
{
    const ov::test::TempDir dir;
    const auto output = dir.path() / "bind.log";
    ov::test::ChildProcess binder_process({.argv = {BIND_AND_WAIT, "Control+Shift+Space"},
                                           .env = {{"SWAYSOCK", sway().ipc_socket()},
                                                   {"XDG_CURRENT_DESKTOP", std::nullopt},
                                                   {"HYPRLAND_INSTANCE_SIGNATURE", std::nullopt}},
                                           .log_file = output});
    ASSERT_TRUE(wait_until([&] { return ov::test::read_file(output).find("bound") != std::string::npos; }, 20s));
    ASSERT_EQ(ov::test::read_file(output).find("not bound"), std::string::npos) << ov::test::read_file(output);
    const auto guards = children_of(binder_process.pid());
    ASSERT_EQ(guards.size(), 1u);

    BindingEvents events(sway().ipc_socket());
    press_control_shift_space();
    EXPECT_EQ(events.next_command(), "nop");

    ASSERT_EQ(::kill(binder_process.pid(), SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return !binder_process.running(); }));
    ASSERT_TRUE(wait_until([&] { return finished(guards.front()); }, 20s));
    EXPECT_FALSE(unbind_finds_a_binding());
}

class SwayUserBindingTest : public SwayBindingTest {
protected:
    SwayUserBindingTest() : SwayBindingTest("bindsym Ctrl+Shift+space nop mine\n") {}
};

TEST_F(SwayUserBindingTest, AUsersOwnBindingIsNeitherReplacedNorRemoved)
{
    BindingEvents events(sway().ipc_socket());
    auto routes = binder();
    EXPECT_FALSE(routes->bind(1, control_shift_space()));
    EXPECT_TRUE(logged(ov::log::Level::Warn,
                       "Ctrl+Shift+space is taken by another sway bind; the hotkey also reaches the focused app"));
    routes->release(1);
    routes.reset();
    press_control_shift_space();
    EXPECT_EQ(events.next_command(), "nop mine");
}

class SwayIncludedBindingTest : public SwayBindingTest {
protected:
    // A name relative to the configuration's own folder, as users write them.
    SwayIncludedBindingTest() : SwayBindingTest("include keys.d/*\n") {}
};

TEST_F(SwayIncludedBindingTest, AUsersBindingInAnIncludedFileOfAnotherModeIsNeitherReplacedNorRemoved)
{
    const auto folder = sway().config_path().parent_path() / "keys.d";
    std::filesystem::create_directories(folder);
    ov::test::write_file(folder / "10-resize", "mode \"resize\" {\n    bindsym Ctrl+Shift+space nop mine\n}\n");
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    std::filesystem::permissions(folder / "10-resize", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::others_read);
    ASSERT_EQ(swaymsg({"reload"}).exit_code, 0);

    auto routes = binder();
    EXPECT_FALSE(routes->bind(1, control_shift_space()));
    EXPECT_TRUE(logged(ov::log::Level::Warn,
                       "Ctrl+Shift+space is taken by another sway bind; the hotkey also reaches the focused app"));
    routes->release(1);
    routes.reset();
    ASSERT_EQ(swaymsg({"mode", "resize"}).exit_code, 0);
    BindingEvents events(sway().ipc_socket());
    press_control_shift_space();
    EXPECT_EQ(events.next_command(), "nop mine");
}

TEST_F(SwayBindingTest, AReloadIntoAConfigurationThatCannotBeReadGivesOursUp)
{
    auto routes = binder();
    ASSERT_TRUE(routes->bind(1, control_shift_space()));
    const auto folder = sway().config_path().parent_path() / "a-folder";
    std::filesystem::create_directories(folder);
    {
        std::ofstream config(sway().config_path(), std::ios::app);
        config << "include " << folder.string() << "\n";
    }
    ASSERT_EQ(swaymsg({"reload"}).exit_code, 0);
    ASSERT_TRUE(wait_until(
        [&] { return logged(ov::log::Level::Warn, "Ctrl+Shift+space not bound again after a sway config reload"); }));
    // Not bound again, and its guard gone without an unbind that could meet a binding of the user's.
    EXPECT_FALSE(unbind_finds_a_binding());
    routes.reset();
}

TEST_F(SwayBindingTest, AReloadThatBindsTheCombinationItselfEndsOursAndKeepsTheUsers)
{
    BindingEvents events(sway().ipc_socket());
    auto routes = binder();
    ASSERT_TRUE(routes->bind(1, control_shift_space()));
    {
        std::ofstream config(sway().config_path(), std::ios::app);
        config << "bindsym Ctrl+Shift+space nop mine\n";
    }
    ASSERT_EQ(swaymsg({"reload"}).exit_code, 0);
    ASSERT_TRUE(
        wait_until([&] { return logged(ov::log::Level::Warn, "Ctrl+Shift+space is taken by another sway bind"); }));
    routes->release(1);
    routes.reset();
    press_control_shift_space();
    EXPECT_EQ(events.next_command(), "nop mine");
    EXPECT_TRUE(unbind_finds_a_binding());
}

} // namespace
} // namespace ov::hotkey::desktop
