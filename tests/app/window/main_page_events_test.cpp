/*
 * Checks the order and timing in which events reach a page that may not be listening yet. Events
 * emitted before page_ready are held, then go out in the order they came, followed by the event
 * handed to page_ready and by whatever is emitted later. The tests call emit, emit_if_ready,
 * page_started_loading and page_ready on one Page and compare the names its callback recorded.
 */
#include "app/window/main_page_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ov::app::window {
namespace {

using Json = nlohmann::ordered_json;

// What reached the page, by name, in order.
struct Page {
    std::vector<std::string> heard;
    std::function<void(const std::string&)> on_send;
    // The lambda captures this, so a Page has to stay where it was built. events is declared last,
    // so heard and on_send exist before it and outlive it.
    MainPageEvents events{[this](std::string_view name, const Json&) {
        heard.emplace_back(name);
        // The name is recorded before the hook runs, so the hook sees itself counted in heard. It
        // gets a reference into heard and must read it before causing another delivery, which may
        // move the strings.
        if (on_send)
            on_send(heard.back());
    }};
};

TEST(MainPageEvents, HeldEventsGoOutInOrderAtReadyWithTheSignInStateLastAndLaterOnesAfterThem)
{
    Page page;
    page.events.emit("language-changed", "de");
    page.events.emit("favorites-changed", Json::array());
    EXPECT_TRUE(page.heard.empty());
    EXPECT_FALSE(page.events.ready());
    page.events.page_ready("auth-state-changed", Json::object());
    page.events.emit("tone-changed", "casual");
    EXPECT_EQ(page.heard, (std::vector<std::string>{"language-changed", "favorites-changed", "auth-state-changed",
                                                    "tone-changed"}));
    EXPECT_TRUE(page.events.ready());
}

TEST(MainPageEvents, AnEventFromAnotherThreadDuringTheFlushArrivesAfterTheHeldOnes)
{
    Page page;
    page.events.emit("auth-state-changed", {{"authenticated", false}});
    // While the first held event is on its way, the session restore says "signed in" on its own thread.
    page.on_send = [&](const std::string& name) {
        if (name != "auth-state-changed" || page.heard.size() != 1)
            return;
        std::thread restore([&] { page.events.emit("signed-in", Json::object()); });
        // Joining here means emit has to return while the first delivery is still in progress; if
        // it waited for the flush to end, the test would hang.
        restore.join();
    };
    page.events.page_ready("ready-state", Json::object());
    EXPECT_EQ(page.heard, (std::vector<std::string>{"auth-state-changed", "ready-state", "signed-in"}));
}

TEST(MainPageEvents, AudioLevelsAreDroppedUntilThePageIsReady)
{
    Page page;
    EXPECT_FALSE(page.events.emit_if_ready("audio-levels", 0.5));
    page.events.page_ready("auth-state-changed", Json::object());
    EXPECT_TRUE(page.events.emit_if_ready("audio-levels", 0.5));
    // audio-levels appears once, so the refused call was not queued for later.
    EXPECT_EQ(page.heard, (std::vector<std::string>{"auth-state-changed", "audio-levels"}));
}

TEST(MainPageEvents, TheFirstLoadKeepsEarlierEventsAndAReloadStartsAnEmptyQueue)
{
    Page page;
    page.events.emit("microphones-changed", nullptr);
    page.events.page_started_loading();
    page.events.emit("language-changed", "fr");
    // This load never reports ready; the next one must not get its events.
    page.events.page_started_loading();
    page.events.emit("tone-changed", "formal");
    page.events.page_ready("auth-state-changed", Json::object());
    // Only tone-changed was emitted after the last page_started_loading, so it alone precedes the
    // sign-in state.
    EXPECT_EQ(page.heard, (std::vector<std::string>{"tone-changed", "auth-state-changed"}));

    // A reload of a ready page holds again.
    page.heard.clear();
    page.events.page_started_loading();
    EXPECT_FALSE(page.events.ready());
    page.events.emit("language-changed", "it");
    EXPECT_TRUE(page.heard.empty());
}

TEST(MainPageEvents, AReloadDuringTheFlushKeepsTheNewPagesEventsForItsOwnReady)
{
    Page page;
    page.events.emit("language-changed", "de");
    page.on_send = [&](const std::string& name) {
        if (name != "language-changed")
            return;
        // The reload happens inside page_ready's own flush, so the rest of that flush,
        // auth-state-changed included, must not go out.
        page.events.page_started_loading();
        page.events.emit("tone-changed", "casual");
    };
    page.events.page_ready("auth-state-changed", Json::object());
    EXPECT_FALSE(page.events.ready());
    EXPECT_EQ(page.heard, (std::vector<std::string>{"language-changed"})) << "nothing more of the old page";
    page.on_send = nullptr;
    page.events.page_ready("auth-state-changed", Json::object());
    // heard was not cleared: language-changed is the old page's, and the last two names are the
    // new page's.
    EXPECT_EQ(page.heard, (std::vector<std::string>{"language-changed", "tone-changed", "auth-state-changed"}));
}

} // namespace
} // namespace ov::app::window
