#include "app/keyboard_layout/tracker.hpp"

#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>

namespace ov::app::keyboard_layout {
namespace {

using Json = nlohmann::ordered_json;

// The platform's layout language, held at a gate when the test asks for it.
class FakeLayout {
public:
    std::optional<std::string> read()
    {
        std::unique_lock lock(mutex_);
        ++calls_;
        const auto answer = language_; // what the desktop said when the read began
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        if (fail_)
            throw std::runtime_error("the desktop went away");
        return answer;
    }
    void set(std::optional<std::string> language)
    {
        std::lock_guard lock(mutex_);
        language_ = std::move(language);
    }
    void hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    void fail()
    {
        std::lock_guard lock(mutex_);
        fail_ = true;
    }
    int calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> language_;
    bool held_ = false;
    bool fail_ = false;
    int calls_ = 0;
};

class Tracking : public ::testing::Test {
protected:
    Tracking()
    {
        settings = std::make_shared<ov::core::ConfigManager>(dir.path() / "config.json", "1.0.0");
        settings->set_language("keyboard");
        tracker = KeyboardLanguageTracker::create({
            .runtime = &runtime,
            .settings = settings,
            .language_from_layout = [this] { return layout.read(); },
            .store_language =
                [this](const std::optional<std::string>& language) {
                    std::lock_guard lock(mutex);
                    const bool changed = seen != language;
                    seen = language;
                    return changed;
                },
            .emit_changed =
                [this](Json payload) {
                    std::lock_guard lock(mutex);
                    events.push_back(std::move(payload));
                },
            .refresh_tray_menu =
                [this] {
                    std::lock_guard lock(mutex);
                    ++tray_refreshes;
                },
        });
    }

    std::optional<std::string> refresh() { return runtime.block_on(tracker->keyboard_layout_task()); }
    std::vector<Json> sent()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    int trays()
    {
        std::lock_guard lock(mutex);
        return tray_refreshes;
    }

    ov::test::TempDir dir;
    ov::core::async::Runtime runtime;
    FakeLayout layout;
    std::shared_ptr<ov::core::ConfigManager> settings;
    std::mutex mutex;
    std::optional<std::string> seen;
    std::vector<Json> events;
    int tray_refreshes = 0;
    std::shared_ptr<KeyboardLanguageTracker> tracker;
};

TEST_F(Tracking, RefreshesAskedForDuringAReadShareOneNewReadAndNeverTheOlderResult)
{
    layout.set("en");
    layout.hold();
    auto first = runtime.spawn(tracker->keyboard_layout_task());
    ASSERT_TRUE(ov::test::wait_until([&] { return layout.calls() == 1; }));

    // The layout switches while the first read is under way; two refreshes follow it.
    layout.set("de");
    auto second = runtime.spawn(tracker->keyboard_layout_task());
    auto third = runtime.spawn(tracker->keyboard_layout_task());
    ASSERT_TRUE(ov::test::wait_until([&] { return tracker->waiting_refreshes() == 2; }));
    layout.release();

    EXPECT_EQ(*runtime.block_on(first.join()), "en");
    EXPECT_EQ(*runtime.block_on(second.join()), "de");
    EXPECT_EQ(*runtime.block_on(third.join()), "de");
    EXPECT_EQ(layout.calls(), 2);
    EXPECT_EQ(sent(), (std::vector<Json>{"en", "de"}));
    EXPECT_EQ(settings->keyboard_language(), "de");

    // A refresh after the others have finished reads again.
    EXPECT_EQ(refresh(), "de");
    EXPECT_EQ(layout.calls(), 3);
}

TEST_F(Tracking, OnlyAChangeOfTheSupportedLanguageIsSentAndTheTrayFollowsOnlyTheKeyboardSetting)
{
    struct Step {
        std::optional<std::string> platform;
        std::optional<std::string> answer;
        std::vector<Json> events;
        int trays;
    };
    const Step steps[] = {
        {"en", "en", {"en"}, 1},
        {"en", "en", {"en"}, 1},                  // another English layout: nothing sent
        {"xx", std::nullopt, {"en", nullptr}, 2}, // not a supported code
        {std::nullopt, std::nullopt, {"en", nullptr}, 2},
    };
    for (const auto& step : steps) {
        layout.set(step.platform);
        EXPECT_EQ(refresh(), step.answer);
        EXPECT_EQ(settings->keyboard_language(), step.answer);
        EXPECT_EQ(sent(), step.events);
        EXPECT_EQ(trays(), step.trays);
    }

    settings->set_language("auto");
    layout.set("fr");
    EXPECT_EQ(refresh(), "fr");
    EXPECT_EQ(sent().back(), "fr");
    EXPECT_EQ(trays(), 2);
}

TEST_F(Tracking, AFailedPlatformCallCountsAsNoLanguage)
{
    layout.set("de");
    EXPECT_EQ(refresh(), "de");
    layout.fail();
    EXPECT_EQ(refresh(), std::nullopt);
    EXPECT_EQ(sent(), (std::vector<Json>{"de", nullptr}));
}

TEST_F(Tracking, ASpawnedRefreshReturnsAtOnceWhileThePlatformIsStillReading)
{
    layout.set("de");
    layout.hold();
    tracker->spawn_keyboard_language_refresh(); // what the tray calls on the main thread
    ASSERT_TRUE(ov::test::wait_until([&] { return layout.calls() == 1; }));
    EXPECT_TRUE(sent().empty());
    layout.release();
    EXPECT_TRUE(ov::test::wait_until([&] { return sent().size() == 1; }));
    EXPECT_EQ(sent().front(), "de");
}

class RecordingWatchers final : public ov::platform::LayoutWatchers {
public:
    explicit RecordingWatchers(std::atomic<int>& released) : released_(released) {}
    ~RecordingWatchers() override { ++released_; }

private:
    std::atomic<int>& released_;
};

TEST_F(Tracking, ABurstOfLayoutSwitchesRefreshesAndTheWatchersLiveWithTheTracker)
{
    layout.set("de");
    std::function<void()> on_change;
    std::atomic<int> released{0};
    tracker->start_keyboard_layout_watch([&](std::function<void()> callback) {
        on_change = std::move(callback);
        return std::make_unique<RecordingWatchers>(released);
    });
    ASSERT_TRUE(on_change);
    on_change();
    EXPECT_TRUE(ov::test::wait_until([&] { return sent().size() == 1; }));
    EXPECT_EQ(layout.calls(), 1);

    // The callback does not keep the tracker alive.
    tracker.reset();
    EXPECT_TRUE(ov::test::wait_until([&] { return released.load() == 1; }));
    on_change();
    runtime.block_on([]() -> asio::awaitable<void> { co_return; }());
    EXPECT_EQ(layout.calls(), 1);
}

} // namespace
} // namespace ov::app::keyboard_layout
