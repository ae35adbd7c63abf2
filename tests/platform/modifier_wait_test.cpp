/*
 * Drives wait_modifiers_released with scripted keyboards and compares the exact sequence of reads
 * and pauses. The keyboards write into the step list of the source that opened them, so a single
 * list shows how reads and pauses interleave. The last test turns to evdev_modifier_source, with
 * folders that hold no input device.
 */
#include "platform/wayland/modifier_wait.hpp"

#include "core/log/log.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace std::chrono_literals;

// Keyboards whose reads follow a script: each read takes the next answer.
class ScriptedSource final : public ov::platform::wayland::ModifierSource {
public:
    class Keyboard final : public ov::platform::wayland::WatchedKeyboard {
    public:
        Keyboard(ScriptedSource& source, std::deque<bool> reads) : source_(source), reads_(std::move(reads)) {}
        bool modifier_down() override
        {
            source_.steps.push_back("read");
            // A used-up script reports the modifier as free unless the keyboard is held forever,
            // so a test that reads past its script ends instead of hanging.
            if (reads_.empty())
                return held_forever_;
            const bool down = reads_.front();
            reads_.pop_front();
            return down;
        }
        void hold_forever() { held_forever_ = true; }

    private:
        // A keyboard writes into its source's step list, so it must not outlive the source.
        ScriptedSource& source_;
        std::deque<bool> reads_;
        bool held_forever_ = false;
    };

    std::vector<std::unique_ptr<ov::platform::wayland::WatchedKeyboard>> open_keyboards() override
    {
        std::vector<std::unique_ptr<ov::platform::wayland::WatchedKeyboard>> out;
        for (auto& reads : scripts) {
            // The script is copied, so reading a keyboard leaves the source's own scripts as they
            // were.
            auto keyboard = std::make_unique<Keyboard>(*this, reads);
            if (held_forever)
                keyboard->hold_forever();
            out.push_back(std::move(keyboard));
        }
        return out;
    }
    void pause(std::chrono::milliseconds duration) override
    {
        // Scripted runs only note the pause, so they take no real time and come nowhere near their
        // 10 s limit.
        steps.push_back("pause " + std::to_string(duration.count()));
        if (held_forever)
            std::this_thread::sleep_for(duration); // lets the limit pass
    }

    std::vector<std::deque<bool>> scripts;
    bool held_forever = false;
    std::vector<std::string> steps;
};

TEST(WaitModifiersReleased, EndsAfterTwoFreeReadsTenMillisecondsApart)
{
    ScriptedSource source;
    source.scripts = {{true, false, true, false, false}};
    const ov::log::Capture log;
    ov::platform::wayland::wait_modifiers_released(source, 10s);
    // Down waits 20 ms and free waits 10 ms for a second look. The third read is down again, which
    // discards the free read before it, so two more free reads in a row are needed.
    EXPECT_EQ(source.steps, (std::vector<std::string>{"read", "pause 20", "read", "pause 10", "read", "pause 20",
                                                      "read", "pause 10", "read"}));
    EXPECT_TRUE(log.records().empty());
}

TEST(WaitModifiersReleased, AnyKeyboardWithAModifierDownKeepsItWaiting)
{
    ScriptedSource source;
    source.scripts = {{false, false}, {true, false, false}};
    ov::platform::wayland::wait_modifiers_released(source, 10s);
    // Both keyboards are read in every round, even when the first is free. Round one finds the
    // second held and pauses 20, round two is free and pauses 10, and round three confirms it,
    // with the first keyboard's script already used up.
    EXPECT_EQ(source.steps,
              (std::vector<std::string>{"read", "read", "pause 20", "read", "read", "pause 10", "read", "read"}));
}

TEST(WaitModifiersReleased, GivesUpAfterTheLimitWithAWarning)
{
    ScriptedSource source;
    source.scripts = {{}};
    // The keyboard's script is empty, so every read answers "down" and only the time limit can end
    // the wait.
    source.held_forever = true;
    const ov::log::Capture log;
    ov::platform::wayland::wait_modifiers_released(source, 60ms);
    EXPECT_TRUE(log.contains(ov::log::Level::Warn,
                             "[Wayland] Modifier keys still held after 60 ms; inserting anyway [E-PLT-01]"));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "ov_platform::linux::uinput");
}

TEST(WaitModifiersReleased, NoKeyboardToWatchReturnsAtOnce)
{
    ScriptedSource none;
    ov::platform::wayland::wait_modifiers_released(none, 10s);
    EXPECT_TRUE(none.steps.empty());

    // Files that are not input devices, and a folder that cannot be listed.
    const ov::test::TempDir dir;
    ov::test::write_file(dir.path() / "event0", "");
    ov::test::write_file(dir.path() / "event1", "not a device");
    for (const auto& folder : {dir.path(), dir.path() / "missing"}) {
        const auto source = ov::platform::wayland::evdev_modifier_source(folder);
        EXPECT_TRUE(source->open_keyboards().empty()) << folder;
        ov::platform::wayland::wait_modifiers_released(*source, 10s);
    }
}

} // namespace
