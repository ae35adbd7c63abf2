/*
 * Runs prepare_environment against an in-memory environment and checks which variables it leaves
 * behind. Each case fills a FakeEnvironment with the user's variables, the driver file and the
 * session, makes one call, and then reads the map, the engine-only names and the count of session
 * detections. For the switches that are filled in, a variable that is present counts as the user's
 * choice, even when its value is empty.
 */
#include "app/environment_switches.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace ov::app {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// Stands in for the process environment, so no test changes the real one or depends on the
// machine's driver or session.
class FakeEnvironment final : public StartEnvironment {
public:
    Vars vars;
    // Names only; the values go into vars as well, so get() finds them and this set tells who they
    // are meant for.
    std::set<std::string, std::less<>> engine_only;
    bool nvidia = false;
    ov::platform::SessionInfo session;
    // Mutable because detect_session() is const but has to count its calls.
    mutable int detections = 0;

    std::optional<std::string> get(std::string_view name) const override
    {
        // An empty value is returned as an empty string, not as nullopt; several cases depend on
        // that difference.
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional(it->second);
    }
    void set(std::string_view name, std::string_view value) override { vars[std::string(name)] = value; }
    void set_for_engine(std::string_view name, std::string_view value) override
    {
        set(name, value);
        engine_only.insert(std::string(name));
    }
    bool file_exists(const std::filesystem::path& path) const override
    {
        return nvidia && path == "/proc/driver/nvidia/version";
    }
    ov::platform::SessionInfo detect_session() const override
    {
        ++detections;
        return session;
    }
};

// A Wayland session; native tells whether the interface can run on it directly or needs the x11
// backend.
ov::platform::SessionInfo wayland_session(bool native)
{
    ov::platform::SessionInfo s;
    s.is_wayland = true;
    s.native_wayland_ui = native;
    return s;
}

TEST(EnvironmentSwitches, AppImageExitSwitchStopsBeforeAnythingElse)
{
    // Only the exact text "true" ends the start; other case, a trailing space or a byte that is
    // not valid text does not.
    for (const auto& [value, exits] : {std::pair{"true", true}, {"TRUE", false}, {"1", false}, {"true ", false},
                                       {"\xff", false}}) {
        FakeEnvironment env;
        // Set up so that going on leaves traces: the theme would lose its suffix and GDK_BACKEND
        // would appear.
        env.vars = {{"APPIMAGE_EXIT_AFTER_INSTALL", value}, {"GTK_THEME", "Adwaita:dark"}};
        env.nvidia = true;
        env.session = wayland_session(false);
        const auto decision = prepare_environment(env);
        EXPECT_EQ(decision == StartDecision::ExitAtOnce, exits) << value;
        EXPECT_EQ(env.vars.at("GTK_THEME") == "Adwaita:dark", exits) << value;
        EXPECT_EQ(env.vars.contains("GDK_BACKEND"), !exits) << value;
    }
}

TEST(EnvironmentSwitches, DisplayBackendIsOnlyFilledInWhenAbsent)
{
    struct Case {
        std::optional<std::string> preset;
        ov::platform::SessionInfo session;
        std::optional<std::string> expected;
        int detections;
    };
    // x11 is chosen only for Wayland without the native interface. A preset, even an empty one, is
    // kept and saves the detection, hence the 0.
    const Case cases[] = {
        {std::nullopt, wayland_session(false), "x11", 1},
        {std::nullopt, wayland_session(true), std::nullopt, 1},
        {std::nullopt, ov::platform::SessionInfo{}, std::nullopt, 1},
        {"wayland", wayland_session(false), "wayland", 0},
        {"", wayland_session(false), "", 0},
    };
    for (const auto& c : cases) {
        FakeEnvironment env;
        if (c.preset)
            env.vars["GDK_BACKEND"] = *c.preset;
        env.session = c.session;
        prepare_environment(env);
        EXPECT_EQ(env.get("GDK_BACKEND"), c.expected);
        EXPECT_EQ(env.detections, c.detections);
    }
}

TEST(EnvironmentSwitches, NvidiaDriverSelectsTheSharedMemoryRenderer)
{
    struct Case {
        bool nvidia;
        Vars preset;
        Vars expected;
    };
    // With the driver present both switches are set, and a user's "0" for the second one stays. A
    // preset for either of the other two names stops the whole step, so nothing is added.
    const Case cases[] = {
        {true, {}, {{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"}, {"WEBKIT_FORCE_DMABUF_RENDERER", "1"}}},
        {true, {{"WEBKIT_FORCE_DMABUF_RENDERER", "0"}},
         {{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"}, {"WEBKIT_FORCE_DMABUF_RENDERER", "0"}}},
        {true, {{"WEBKIT_DISABLE_DMABUF_RENDERER", ""}}, {{"WEBKIT_DISABLE_DMABUF_RENDERER", ""}}},
        {true, {{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "0"}}, {{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "0"}}},
        {false, {}, {}},
    };
    for (const auto& c : cases) {
        FakeEnvironment env;
        env.vars = c.preset;
        // A preset backend keeps that step out of the result; it is erased again before the
        // comparison.
        env.vars["GDK_BACKEND"] = "x11";
        env.nvidia = c.nvidia;
        prepare_environment(env);
        env.vars.erase("GDK_BACKEND");
        // Engine-only switches are tested separately. The renderer switches must survive this, so
        // they have to be set for the whole process.
        for (const auto& name : env.engine_only)
            env.vars.erase(name);
        EXPECT_EQ(env.vars, c.expected);
    }
}

TEST(EnvironmentSwitches, TheEnginesMemorySwitchesAreOursUnlessTheUserChoseAndStayWithTheEngine)
{
    // The memory-pressure watch, the compositor, the script compilers, the engine's own allocator.
    const std::pair<const char*, const char*> switches[] = {{"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1"},
                                                            {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                                            {"JSC_useJIT", "false"},
                                                            {"Malloc", "1"}};
    for (const auto& [name, ours] : switches) {
        // "1" equals our own value for some switches, which shows that presence decides and not
        // the value.
        for (const std::optional<std::string>& preset : {std::optional<std::string>{}, {"0"}, {""}, {"1"}}) {
            FakeEnvironment env;
            env.vars["GDK_BACKEND"] = "x11";
            if (preset)
                env.vars[name] = *preset;
            prepare_environment(env);
            EXPECT_EQ(env.get(name), preset.value_or(ours)) << name << " " << preset.value_or("(none)");
            // What the user set is theirs to pass on; what we set reaches only the engine.
            EXPECT_EQ(env.engine_only.contains(name), !preset) << name << " " << preset.value_or("(none)");
        }
    }
}

TEST(EnvironmentSwitches, DarkSuffixIsCutFromTheTheme)
{
    // The suffix must be exactly ":dark", colon and lower case included. ":dark" alone leaves an
    // empty theme, and a value that is not valid UTF-8 stays whole.
    for (const auto& [before, after] : {std::pair{"Adwaita:dark", "Adwaita"}, {":dark", ""},
                                        {"Adwaita:Dark", "Adwaita:Dark"}, {"dark", "dark"}, {"Adwaita", "Adwaita"},
                                        {"bad\xff:dark", "bad\xff:dark"}}) {
        FakeEnvironment env;
        env.vars = {{"GTK_THEME", before}, {"GDK_BACKEND", "x11"}};
        prepare_environment(env);
        EXPECT_EQ(env.vars.at("GTK_THEME"), after) << before;
    }
}

} // namespace
} // namespace ov::app
