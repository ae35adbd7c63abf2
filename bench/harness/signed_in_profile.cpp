#include "harness/signed_in_profile.hpp"

#include "support/files.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace ov::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool sign_in_stored(const ov::test::DesktopRig& rig)
{
    std::error_code ec;
    // With a keyring on the rig, the sign-in went there before the page had its answer.
    if (fs::exists(rig.data_home() / "keyrings", ec))
        return true;
    for (auto it = fs::recursive_directory_iterator(rig.data_home(), ec); !ec && it != fs::end(it); it.increment(ec))
        if (it->path().filename() == "supabase-session-v1.json")
            return true;
    return false;
}

} // namespace

std::string sign_in_once(ov::test::DesktopRig& rig, const std::string& executable)
{
    const auto log = rig.config_home() / "orvane" / "diagnostics.log";
    {
        ov::test::WebDriver driver(rig, executable);
        if (!ov::test::wait_until(
                [&] { return ov::test::read_file(log).find("Main window loaded") != std::string::npos; }, 90s, 50ms))
            return "the main window did not load";
        if (!driver.call_command("request_otp", {{"email", "someone@example.com"}}).contains("value"))
            return "no sign-in code";
        if (!driver.call_command("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}})
                 .contains("value"))
            return "the sign-in failed";
        if (!ov::test::wait_until([&] { return sign_in_stored(rig); }, 30s, 50ms))
            return "the sign-in was not stored";
    }
    if (!ov::test::wait_until([&] { return !program_running(executable); }, 30s, 50ms))
        return "the signed-in program did not end";
    return {};
}

ov::test::Environment program_environment(const ov::test::DesktopRig& rig)
{
    auto env = ov::test::merged(rig.environment(), ov::test::web_engine_environment());
    // The rig turns the engine's compositor off for every web view it starts; the program
    // measured paints its pages the way it chooses itself, as it does on a user's desktop.
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = std::nullopt;
    return env;
}

ov::test::Environment returning_environment(const ov::test::DesktopRig& rig)
{
    return ov::test::merged(program_environment(rig), ov::test::returning_profile(rig));
}

bool program_running(const std::string& executable)
{
    const fs::path wanted = fs::weakly_canonical(executable);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::error_code unreadable;
        const auto exe = fs::read_symlink(entry.path() / "exe", unreadable);
        if (!unreadable && exe == wanted)
            return true;
    }
    return false;
}

std::expected<std::string, std::string> program_under_test(const std::string& built)
{
    const char* other = std::getenv("ORVANE_BENCH_PROGRAM");
    if (!other || !*other)
        return built;
    const fs::path program(other);
    for (const char* folder : {"page-process", "resources"}) {
        std::error_code ec;
        if (!fs::is_directory(program.parent_path() / folder, ec))
            return std::unexpected("ORVANE_BENCH_PROGRAM names " + program.string() + ", which has no " + folder +
                                   "/ beside it: copy build/app/page-process and build/app/resources with it");
    }
    return program.string();
}

} // namespace ov::bench
