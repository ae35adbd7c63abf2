#include "page_fixture.hpp"
#include "support/web_processes.hpp"

#include "core/json/bounded_parse.hpp"
#include "webview/main_thread.hpp"
#include "webview/page_process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ov::webview::test {
namespace {

// Key order of objects that went through the page is not significant.
nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

PageAccessRules test_rules()
{
    PageAccessRules rules;
    rules.grant("plugin:event|listen", {"main", "indicator"});
    rules.grant(std::string(kWindowIsVisibleOperation), {"main", "indicator"});
    return rules;
}

struct TestApp {
    std::string name;
};

class PageTest : public ::testing::Test {
protected:
    PageTest() : fixture(test_rules())
    {
        fixture.framework().commands().add_sync("echo", [](const CommandRequest& r) -> CommandResult {
            return Json{{"args", r.args}, {"window", r.window_label}};
        });
        fixture.framework().commands().add_sync("indicator_ready",
                                                [](const CommandRequest&) -> CommandResult { return true; });
        fixture.framework().commands().add_sync("app_name", [](const CommandRequest& r) -> CommandResult {
            const auto app = r.app_state<TestApp>();
            return app ? Json(app->name) : Json(nullptr);
        });
        fixture.framework().commands().add_sync(
            "fails", [](const CommandRequest&) -> CommandResult { return std::unexpected("It did not work"); });
    }

    // The call's reply, or {"error": text} when the promise rejected.
    Json call(Window* window, const std::string& name, const std::string& args = "{}")
    {
        return fixture.js(window, "try { return await window.__orvane.callCommand('" + name + "', " + args +
                                      "); } catch (e) { return {error: e}; }");
    }

    PageFixture fixture;
};

TEST_F(PageTest, PageLoadsUnderThePolicyWithItsScriptAndStylesButNoInlineScript)
{
    Window* main = fixture.open("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(fixture.js(main, "return document.getElementById('status').textContent"), "loaded");
    EXPECT_EQ(fixture.js(main, "return window.probeRan === true"), true);
    EXPECT_EQ(fixture.js(main, "return window.inlineRan === undefined"), true);
    EXPECT_EQ(fixture.js(main, "return getComputedStyle(document.body).color"), "rgb(1, 2, 3)");
    EXPECT_EQ(fixture.js(main, "return location.origin"), "orvane://localhost");
    // Evaluated code is blocked too, and the bridge cannot be replaced.
    EXPECT_EQ(fixture.js(main, "try { eval('1'); return 'ran'; } catch (e) { return 'blocked'; }"), "blocked");
    EXPECT_EQ(fixture.js(main, "try { window.__orvane = null; } catch (e) {} "
                               "return typeof window.__orvane.callCommand === 'function' && "
                               "Object.isFrozen(window.__orvane)"),
              true);
}

TEST_F(PageTest, CommandRoundTripsJsonAndReportsFailures)
{
    Window* main = fixture.open("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(unordered(call(main, "echo", R"({text: "grüße \u2028", list: [1, 2.5, null, true], nested: {a: {}}})")),
              nlohmann::json::parse(R"({"args": {"text": "grüße \u2028", "list": [1, 2.5, null, true], "nested": {"a": {}}},
                              "window": "main"})"));
    EXPECT_EQ(call(main, "fails"), Json({{"error", "It did not work"}}));
    EXPECT_EQ(call(main, "app_name"), nullptr);
    ASSERT_TRUE(fixture.framework().state().manage(std::make_shared<TestApp>(TestApp{"Orvane"})));
    EXPECT_EQ(call(main, "app_name"), "Orvane");
    EXPECT_EQ(call(main, "no_such_command"), Json({{"error", "Command no_such_command not found"}}));
}

TEST_F(PageTest, MessageNestedPastTheLimitIsRefusedAsABadArgument)
{
    Window* main = fixture.open("main");
    ASSERT_TRUE(main);
    // The message is {"name": …, "args": {"deep": <arrays>}}: two levels around the arrays.
    const auto deep_args = [](std::size_t arrays) {
        return "(() => { let v = 0; for (let i = 0; i < " + std::to_string(arrays) +
               "; ++i) v = [v]; return {deep: v}; })()";
    };
    const std::string refused =
        "invalid args `args` for command `echo`: nested deeper than " + std::to_string(ov::json::kMaxDepth) + " levels";
    EXPECT_EQ(call(main, "echo", deep_args(ov::json::kMaxDepth - 2))["args"]["deep"].is_array(), true);
    EXPECT_EQ(call(main, "echo", deep_args(ov::json::kMaxDepth - 1)), Json({{"error", refused}}));
    // A settings patch of 2 KB, a thousand levels deep.
    EXPECT_EQ(call(main, "echo", deep_args(1000)), Json({{"error", refused}}));
}

TEST_F(PageTest, EveryWindowCallsApplicationCommandsButOnlyGrantedOnesGetFrameworkOperations)
{
    Window* indicator = fixture.open("indicator");
    Window* other = fixture.open("preview");
    ASSERT_TRUE(indicator && other);
    EXPECT_EQ(call(indicator, "indicator_ready"), true);
    EXPECT_EQ(unordered(call(indicator, "echo")), nlohmann::json({{"args", nlohmann::json::object()}, {"window", "indicator"}}));
    EXPECT_EQ(unordered(call(other, "echo")), nlohmann::json({{"args", nlohmann::json::object()}, {"window", "preview"}}));
    EXPECT_EQ(call(indicator, "plugin:event|listen"), Json({{"error", "Command plugin:event|listen not found"}}));
    EXPECT_EQ(call(other, "plugin:event|listen"), Json({{"error", "Command plugin:event|listen not allowed by ACL"}}));
}

TEST_F(PageTest, APageAsksTheFrameworkWhetherItsOwnWindowIsShown)
{
    Window* main = fixture.open("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(call(main, std::string(kWindowIsVisibleOperation)), true);
    gtk_widget_hide(GTK_WIDGET(main->gtk_window()));
    EXPECT_EQ(call(main, std::string(kWindowIsVisibleOperation)), false);
    gtk_widget_show(GTK_WIDGET(main->gtk_window()));
}

TEST_F(PageTest, PageOfAnotherOriginCannotCallCommands)
{
    auto& stand_in = PageDesktop::get().rig().stand_in();
    stand_in.reply("GET", "/elsewhere.html",
                   {.status = 200, .body = "<!doctype html><title>elsewhere</title>", .content_type = "text/html"});
    Window* main = fixture.open("main");
    ASSERT_TRUE(main);
    const std::string foreign = stand_in.base_url() + "/elsewhere.html";

    // The page itself cannot go there.
    fixture.js(main, "location.href = '" + foreign + "'; return null;");
    ASSERT_TRUE(pump_until([&] { return !fixture.refused_navigations.empty(); }));
    EXPECT_EQ(fixture.refused_navigations.front(), std::make_pair(std::string("main"), foreign));
    EXPECT_EQ(main->uri(), "orvane://localhost/index.html");

    // Nor open it in a new window.
    EXPECT_EQ(fixture.js(main, "return window.open('" + foreign + "') === null"), true);
    EXPECT_EQ(fixture.framework().window_labels(), std::vector<std::string>{"main"});

    // Native code may show it, and then nothing it sends runs.
    std::atomic<int> routed = 0;
    fixture.framework().add_scheme_route("native/", [&](const std::string&, const std::string&, SchemeResponder r) {
        ++routed;
        r({.status = 200, .content_type = "text/plain", .headers = {}, .body = {}});
    });
    main->load_uri_from_native(foreign);
    ASSERT_TRUE(fixture.wait_loaded("main"));
    EXPECT_EQ(main->uri(), foreign);
    EXPECT_EQ(call(main, "echo"), Json({{"error", "Command echo not allowed by ACL"}}));
    EXPECT_EQ(fixture.js(main, "try { await window.webkit.messageHandlers.orvane.postMessage("
                               "JSON.stringify({name: 'echo', args: {}})); return 'ran'; } "
                               "catch (e) { return String(e.message || e); }"),
              "Command echo not allowed by ACL");
    fixture.js(main, "try { await fetch('orvane://localhost/native/x'); } catch (e) {} return null;");
    EXPECT_EQ(routed, 0);
}

TEST_F(PageTest, EventsFromAWorkerThreadArriveInOrderAtTheirWindowOnly)
{
    Window* main = fixture.open("main");
    Window* indicator = fixture.open("indicator");
    ASSERT_TRUE(main && indicator);
    fixture.js(main, "await window.orvaneReady; return null;");
    fixture.js(indicator, "await window.orvaneReady; return null;");

    constexpr int kEvents = 200;
    std::thread worker([&] {
        for (int i = 0; i < kEvents; ++i)
            ASSERT_TRUE(fixture.framework().emit("main", "test-event", Json{{"seq", i}, {"text", "ü\u2028</script>"}}));
        ASSERT_TRUE(fixture.framework().emit("indicator", "test-event", "for the indicator"));
        ASSERT_TRUE(fixture.framework().emit("nowhere", "test-event", 1));
        ASSERT_FALSE(fixture.framework().emit("main", "bad name!", 1));
    });
    worker.join();
    ASSERT_TRUE(pump_until([&] { return fixture.js(main, "return window.received.length") == kEvents; }));
    const Json received = fixture.js(main, "return window.received");
    for (int i = 0; i < kEvents; ++i)
        ASSERT_EQ(unordered(received[i]), unordered(Json{{"seq", i}, {"text", "ü\u2028</script>"}})) << i;
    ASSERT_TRUE(pump_until([&] { return fixture.js(indicator, "return window.received.length") == 1; }));
    EXPECT_EQ(fixture.js(indicator, "return window.received"), Json::array({"for the indicator"}));
}

TEST_F(PageTest, EventWithInvalidUtf8IsDeliveredWithReplacementCharacters)
{
    Window* main = fixture.open("main");
    ASSERT_TRUE(main);
    fixture.js(main, "await window.orvaneReady; return null;");
    // A lone continuation byte, a truncated sequence and an overlong encoding.
    ASSERT_TRUE(fixture.framework().emit("main", "test-event",
                                         Json{{"text", std::string("a\x80" "b\xe2\x82" "c\xc0\xaf" "d")}}));
    ASSERT_TRUE(pump_until([&] { return fixture.js(main, "return window.received.length") == 1; }));
    const Json text = fixture.js(main, "return window.received[0].text");
    ASSERT_TRUE(text.is_string());
    EXPECT_TRUE(text.get<std::string>().starts_with("a\uFFFDb\uFFFD")) << text.dump();
    EXPECT_NE(text.get<std::string>().find("d"), std::string::npos) << text.dump();
}

TEST_F(PageTest, UnsubscribedHandlersHearNothingMore)
{
    Window* main = fixture.open("main");
    ASSERT_TRUE(main);
    fixture.js(main, "window.heard = []; window.stop = await window.__orvane.subscribeEvent('ping', "
                     "(e) => window.heard.push(e.payload)); return null;");
    ASSERT_TRUE(fixture.framework().emit("main", "ping", 1));
    ASSERT_TRUE(pump_until([&] { return fixture.js(main, "return window.heard.length") == 1; }));
    fixture.js(main, "window.stop(); return null;");
    ASSERT_TRUE(fixture.framework().emit("main", "ping", 2));
    ASSERT_TRUE(fixture.framework().emit("main", "test-event", "marker"));
    ASSERT_TRUE(pump_until([&] { return fixture.js(main, "return window.received.length") == 1; }));
    EXPECT_EQ(fixture.js(main, "return window.heard"), Json::array({1}));
}

TEST_F(PageTest, AWindowThatLoadsLaterIsMadeWithoutALoadAndLoadsOnTheNextIdleTurn)
{
    auto made = fixture.framework().create_window({.label = "main", .load_later = true});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ((*made)->uri(), "") << "the page began to load inside the constructor";
    EXPECT_TRUE(fixture.wait_loaded("main"));
    EXPECT_TRUE((*made)->uri().ends_with("/index.html")) << (*made)->uri();

    // A reload asked for before the first load is that load; a window gone first never loads.
    auto reloaded = fixture.framework().create_window({.label = "indicator", .load_later = true});
    ASSERT_TRUE(reloaded);
    (*reloaded)->reload();
    EXPECT_TRUE((*reloaded)->uri().ends_with("/index.html")) << (*reloaded)->uri();
    EXPECT_TRUE(fixture.wait_loaded("indicator"));
    auto gone = fixture.framework().create_window({.label = "gone", .load_later = true});
    ASSERT_TRUE(gone);
    fixture.framework().destroy_window("gone");
    pump_until([] { return false; }, 50ms);
}

TEST_F(PageTest, WindowsAreFoundByLabelAndCloseThroughTheApplicationsHook)
{
    Window* main = fixture.open("main");
    ASSERT_TRUE(main);
    EXPECT_FALSE(fixture.framework().create_window({.label = "main"}));
    EXPECT_EQ(fixture.framework().find_window("main"), main);

    bool keep_open = true;
    fixture.framework().on_close_requested = [&](const std::string&) { return keep_open; };
    main->request_close();
    pump_until([] { return false; }, 50ms);
    EXPECT_EQ(fixture.framework().find_window("main"), main);

    keep_open = false;
    main->request_close();
    EXPECT_TRUE(pump_until([&] { return fixture.framework().find_window("main") == nullptr; }));
}

TEST_F(PageTest, AWindowClosedKeepingItsPageComesBackInANewToplevelWithThePageAsItWas)
{
    std::vector<std::pair<std::string, std::string>> ended;
    fixture.framework().on_page_process_ended = [&](const std::string& label, const std::string& reason) {
        ended.emplace_back(label, reason);
    };
    int loads = 0;
    fixture.framework().on_page_load = [&, fixture_hook = fixture.framework().on_page_load](const std::string& label,
                                                                                            PageLoad load) {
        loads += load == PageLoad::Started ? 1 : 0;
        fixture_hook(label, load);
    };
    Window* first = fixture.open("indicator");
    ASSERT_TRUE(first);
    fixture.js(first, "window.marker = 1; return null;");
    ASSERT_EQ(loads, 1);
    GtkWindow* toplevel = first->gtk_window();
    g_object_add_weak_pointer(G_OBJECT(toplevel), reinterpret_cast<gpointer*>(&toplevel));
    const std::string loaded = first->uri();

    fixture.framework().close_window_keeping_page("indicator");
    EXPECT_EQ(fixture.framework().find_window("indicator"), nullptr);
    EXPECT_TRUE(fixture.framework().has_kept_page("indicator"));
    EXPECT_TRUE(fixture.framework().window_labels().empty());
    EXPECT_TRUE(fixture.framework().emit("indicator", "nobody-hears", Json(1)));
    pump_until([] { return false; }, 50ms);
    EXPECT_EQ(toplevel, nullptr) << "the closed toplevel is still there";

    auto again = fixture.framework().create_window({.label = "indicator", .title = "again", .width = 300});
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(fixture.framework().has_kept_page("indicator"));
    EXPECT_EQ(fixture.framework().find_window("indicator"), *again);
    EXPECT_STREQ(gtk_window_get_title((*again)->gtk_window()), "again");
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET((*again)->web_view())), GTK_WIDGET((*again)->gtk_window()));
    EXPECT_EQ((*again)->uri(), loaded);
    EXPECT_EQ(fixture.js(*again, "return window.marker"), 1);
    EXPECT_EQ(call(*again, "echo")["window"], "indicator") << "the kept page's commands are not answered";
    EXPECT_EQ(loads, 1) << "the kept page was loaded again";

    // Gone with the label's window; and one whose process ends is not given to the next window.
    fixture.framework().close_window_keeping_page("indicator");
    fixture.framework().destroy_window("indicator");
    EXPECT_FALSE(fixture.framework().has_kept_page("indicator"));
    Window* kept = fixture.open("indicator");
    ASSERT_TRUE(kept);
    fixture.framework().close_window_keeping_page("indicator");
    webkit_web_view_terminate_web_process(kept->web_view());
    EXPECT_TRUE(pump_until([&] { return !fixture.framework().has_kept_page("indicator"); }));
    EXPECT_TRUE(ended.empty()) << "a kept page's end reached the application";
}

// Both windows share one page process, as the program's main window and indicator do.
TEST(PageProcess, EveryPageAnswersTheAskToGiveBackFreedMemoryOnlyWithTheModuleLoaded)
{
    struct Case {
        bool module;
        int answered;
    };
    for (const auto& [module, expected] : {Case{true, 2}, Case{false, 0}}) {
        SCOPED_TRACE(module ? "with the module" : "without the module");
        PageFixture fixture(test_rules());
        if (module)
            load_page_process_module(fixture.framework(), OV_PAGE_PROCESS_MODULE_DIR);
        ASSERT_TRUE(fixture.open("main"));
        ASSERT_TRUE(fixture.framework().create_window({.label = "indicator", .related_to = "main"}));
        ASSERT_TRUE(fixture.wait_loaded("indicator"));
        std::optional<int> answered;
        release_freed_memory(fixture.framework(), [&](int pages) { answered = pages; });
        ASSERT_TRUE(pump_until([&] { return answered.has_value(); }));
        EXPECT_EQ(*answered, expected);
    }
}

// A page at rest gives its collector little reason to run, so what a take's redraws replaced stays
// in the engine's allocator. The ask to give back freed memory has the page collected too: seen
// by a registry whose callbacks run only once a collection freed the objects it watches.
TEST(PageProcess, TheAskToGiveBackFreedMemoryHasThePageCollected)
{
    PageFixture fixture(test_rules());
    load_page_process_module(fixture.framework(), OV_PAGE_PROCESS_MODULE_DIR);
    Window* main = fixture.open("main");
    ASSERT_TRUE(main);
    // Kept through the collections a burst of garbage brings, so only a full collection frees them
    // once let go; then the page rests.
    fixture.js(main, "globalThis.orvaneCollected = 0;"
                     "globalThis.orvaneRegistry = new FinalizationRegistry(() => { orvaneCollected += 1; });"
                     "globalThis.orvaneKept = [];"
                     "for (let i = 0; i < 100; i++) {"
                     "  const rows = { rows: new Array(100).fill(i) };"
                     "  orvaneKept.push(rows); orvaneRegistry.register(rows, i); }"
                     "for (let i = 0; i < 20000; i++) new Array(100).fill(i);"
                     "return null;");
    pump_until([] { return false; }, std::chrono::seconds(5));
    fixture.js(main, "orvaneKept = null; return null;");
    pump_until([] { return false; }, std::chrono::seconds(5));
    ASSERT_EQ(fixture.js(main, "return orvaneCollected;").get<int>(), 0) << "collected without being asked";
    std::optional<int> answered;
    release_freed_memory(fixture.framework(), [&](int pages) { answered = pages; });
    ASSERT_TRUE(pump_until([&] { return answered.has_value(); }));
    EXPECT_TRUE(pump_until([&] { return fixture.js(main, "return orvaneCollected;").get<int>() > 0; }));
}

// The names of a process's threads.
std::vector<std::string> thread_names(pid_t pid)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name))
            names.push_back(name);
    }
    return names;
}

// The rig's display has GL (in software), so the engine's own choice would be to composite each
// page on it: a GL context, compositor and painting threads and their tiles in the page process,
// over a hundred MiB. Our windows ask for painting on the CPU, whatever the environment says.
TEST(PageProcess, PagesPaintOnTheCpuWhereTheEngineCouldCompositeThemWithGl)
{
    PageDesktop::get();
    ov::test::ScopedEnv engine_default({{"WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt}});
    PageFixture fixture(test_rules());
    Window* main = fixture.open("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(fixture.framework().create_window({.label = "indicator", .related_to = "main", .transparent = true}));
    ASSERT_TRUE(fixture.wait_loaded("indicator"));
    // A moving layer, painted for a few frames: the page a compositor would take first.
    fixture.js(main, "const box = document.createElement('div');"
                     "box.style.cssText = 'width:40px;height:40px;background:red;will-change:transform';"
                     "document.body.append(box);"
                     "for (let i = 0; i < 10; i++) {"
                     "  box.style.transform = `translateX(${i}px)`;"
                     "  await new Promise(requestAnimationFrame); }"
                     "return null;");
    pump_until([] { return false; }, 1s);
    const auto pages = ov::test::own_web_processes();
    ASSERT_EQ(pages.size(), 1U);
    std::vector<std::string> compositors;
    for (const auto& name : thread_names(pages.front()))
        if (name.find("Compositor") != std::string::npos)
            compositors.push_back(name);
    EXPECT_TRUE(compositors.empty()) << compositors.size() << " compositor threads, such as " << compositors.front();
}

long private_dirty_of(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    while (rollup >> key) {
        if (key == "Private_Dirty:") {
            long kib = 0;
            rollup >> kib;
            return kib;
        }
        rollup.ignore(1 << 16, '\n');
    }
    return -1;
}

// The engine compiles and keeps every distinct script text it is handed: were each event a
// script of its own (the audio levels alone are a few dozen a second), the page process would
// keep about a kilobyte per event, all day. Read after a collection, and again until the engine
// has given back what the burst freed, which it does a little later.
TEST(PageProcess, EventsWithEveryPayloadDistinctLeaveThePageProcessNoLarger)
{
    constexpr int kWarmUp = 1000;
    constexpr int kEvents = 20000;
    constexpr long kBoundKib = 6 * 1024; // each event a script of its own: 20 MiB and more
    PageFixture fixture(test_rules());
    load_page_process_module(fixture.framework(), OV_PAGE_PROCESS_MODULE_DIR);
    Window* main = fixture.open("main");
    ASSERT_TRUE(main);
    fixture.js(main, "await window.orvaneReady; window.heard = 0;"
                     "await window.__orvane.subscribeEvent('level', () => { window.heard += 1; }); return null;");
    const auto pages = ov::test::own_web_processes();
    ASSERT_EQ(pages.size(), 1U) << "the window's page process is not told apart";
    const auto collected = [&] {
        std::optional<int> answered;
        release_freed_memory(fixture.framework(), [&](int count) { answered = count; });
        return pump_until([&] { return answered.has_value(); }) && answered == 1;
    };
    const auto emit_levels = [&](int count, double from) {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(fixture.framework().emit("main", "level", Json(from + 1.0 / (i + 3))));
    };
    // The first events fill the engine's pools.
    emit_levels(kWarmUp, 0);
    ASSERT_TRUE(pump_until([&] { return fixture.js(main, "return window.heard") == kWarmUp; }));
    ASSERT_TRUE(collected());
    const long before = private_dirty_of(pages[0]);
    ASSERT_GT(before, 0);
    emit_levels(kEvents, 1);
    ASSERT_TRUE(pump_until([&] { return fixture.js(main, "return window.heard") == kWarmUp + kEvents; }));
    long grown = 0;
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(collected());
        grown = private_dirty_of(pages[0]) - before;
        if (grown < kBoundKib)
            break;
        pump_until([] { return false; }, 500ms);
    }
    EXPECT_LT(grown, kBoundKib) << "from " << before << " KiB";
}

TEST(PageStorage, LocalStorageOutlivesTheFramework)
{
    {
        PageFixture first(test_rules());
        Window* main = first.open("main");
        ASSERT_TRUE(main);
        first.js(main, "localStorage.setItem('orvaneKept', 'yes'); return null;");
    }
    // On disk in the application's data folder, not in memory only.
    const auto data = PageDesktop::get().rig().data_home() / "orvane-test" / "webview";
    EXPECT_TRUE(pump_until([&] {
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(data, error))
            if (entry.is_regular_file() && entry.path().string().find("localstorage") != std::string::npos)
                return true;
        return false;
    }));
    PageFixture second(test_rules());
    Window* main = second.open("main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(pump_until([&] { return second.js(main, "return localStorage.getItem('orvaneKept')") == "yes"; }));
}

TEST_F(PageTest, NativeRoutesServeBinaryBytesAndAnswerEveryRequest)
{
    fixture.framework().add_scheme_route("native/bytes/", [](const std::string& path, const std::string&,
                                                              SchemeResponder respond) {
        // Answered later from another thread, as a file read would be.
        std::thread([path, respond] {
            Bytes body = {0x52, 0x49, 0x46, 0x46, 0x00, 0xff, 0x80};
            body.push_back(static_cast<std::uint8_t>(path.size()));
            respond({.status = 200, .content_type = "audio/wav", .headers = {}, .body = body});
        }).detach();
    });
    fixture.framework().add_scheme_route("native/silent/", [](const std::string&, const std::string&,
                                                               SchemeResponder) {});
    Window* main = fixture.open("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(fixture.js(main, "const r = await fetch('native/bytes/take-1.wav'); "
                               "return [r.status, r.headers.get('content-type'), "
                               "Array.from(new Uint8Array(await r.arrayBuffer()))];"),
              Json::parse(R"([200, "audio/wav", [82, 73, 70, 70, 0, 255, 128, 23]])"));
    EXPECT_EQ(fixture.js(main, "const r = await fetch('native/silent/x'); return r.status;"), 500);
}

TEST_F(PageTest, AnEndedPageProcessIsReportedAndTheWindowReloads)
{
    std::vector<std::pair<std::string, std::string>> ended;
    fixture.framework().on_page_process_ended = [&](const std::string& label, const std::string& reason) {
        ended.emplace_back(label, reason);
    };
    Window* main = fixture.open("main");
    ASSERT_TRUE(main);
    fixture.js(main, "window.marker = 1; return null;");
    webkit_web_view_terminate_web_process(main->web_view());
    ASSERT_TRUE(pump_until([&] { return !ended.empty(); }));
    EXPECT_EQ(ended.front(), std::make_pair(std::string("main"), std::string("TerminatedByApi")));

    main->reload();
    ASSERT_TRUE(fixture.wait_loaded("main"));
    EXPECT_EQ(fixture.js(main, "return window.marker === undefined && window.probeRan === true"), true);
    EXPECT_EQ(termination_reason_name(77), "__Unknown(77)");
}

TEST_F(PageTest, OverlayWindowOptionsReachTheToolkit)
{
    auto made = fixture.framework().create_window({.label = "indicator",
                                                   .title = "overlay",
                                                   .width = 240,
                                                   .height = 60,
                                                   .decorated = false,
                                                   .resizable = false,
                                                   .keep_above = true,
                                                   .skip_taskbar = true,
                                                   .accept_focus = false,
                                                   .transparent = true});
    ASSERT_TRUE(made);
    Window* overlay = *made;
    EXPECT_TRUE(fixture.wait_loaded("indicator"));
    EXPECT_FALSE(gtk_window_get_decorated(overlay->gtk_window()));
    EXPECT_FALSE(gtk_window_get_resizable(overlay->gtk_window()));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(overlay->gtk_window()));
    EXPECT_FALSE(gtk_window_get_accept_focus(overlay->gtk_window()));
    GdkRGBA background{};
    webkit_web_view_get_background_color(overlay->web_view(), &background);
    EXPECT_EQ(background.alpha, 0.0);
    EXPECT_TRUE(overlay->visible());
    overlay->hide();
    EXPECT_FALSE(overlay->visible());
}

TEST_F(PageTest, RunOnMainGivesTheResultToAnotherThread)
{
    int result = 0;
    std::thread worker([&] { result = run_on_main([] { return on_main_thread() ? 42 : -1; }); });
    ASSERT_TRUE(pump_until([&] { return result != 0; }));
    worker.join();
    EXPECT_EQ(result, 42);
}

} // namespace
} // namespace ov::webview::test
