// A key message from a backend to the application's hotkey handler: matched in
// the binding table, through the hold-and-toggle controller, to the handler
// call. The peers: the controller alone, a key nobody bound, the whole road
// across the dispatcher thread with a counting handler, and the same road
// through a started hotkey service and the application's handler up to the
// spawn of the recording start. Each press logs its line into a real log file,
// as in the application; run with stderr sent elsewhere (2>/dev/null).

#include "app/hotkeys/handler.hpp"
#include "app/recording/controller.hpp"
#include "core/async/named_thread.hpp"
#include "core/log/diagnostics_log.hpp"
#include "hotkey/dispatcher.hpp"
#include "hotkey/hold_controller.hpp"
#include "hotkey/service.hpp"

#include <benchmark/benchmark.h>
#include <linux/input-event-codes.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace {

using namespace ov::hotkey;

// Answers like a recording that starts and stops at once; counts the actions.
class CountingHandler final : public HotkeyHandler {
public:
    bool is_recording() override { return recording_.load(std::memory_order_relaxed); }
    bool is_recording_starting() override { return false; }
    std::uint64_t is_processing_previous() override { return 0; }
    void start_next_dictation() override { act(true); }
    void stop_dictation() override { act(false); }
    void cancel_dictation() override { act(false); }
    void set_hotkey_held(bool) override {}
    void set_stop_after_start(bool) override {}
    void repaste_last_dictation() override {}
    void show_hotkey_notification(const std::string&, const std::string&) override {}
    void report_hotkey_fallback(const HotkeyFallbackNotice&) override {}
    void report_hotkey_unavailable(const std::string&) override {}
    void report_hotkey_clash(const HotkeyClashNotice&) override {}
    void report_cancel_hotkey_available(bool) override {}
    void save_hotkey_setting(HotkeyRole, const std::string&) override {}

    std::uint64_t actions() const { return actions_.load(std::memory_order_acquire); }

private:
    void act(bool recording)
    {
        recording_.store(recording, std::memory_order_relaxed);
        actions_.fetch_add(1, std::memory_order_release);
    }

    std::atomic<bool> recording_ = false;
    std::atomic<std::uint64_t> actions_ = 0;
};

// The log file lives in a folder of its own, removed when the program ends.
class TemporaryLog {
public:
    TemporaryLog()
    {
        std::string folder = (std::filesystem::temp_directory_path() / "ov-hotkey-bench-XXXXXX").string();
        if (!mkdtemp(folder.data()))
            return;
        folder_ = folder;
        if (auto file = ov::log::LogFile::open(folder_ / ov::log::kLogFileName))
            ov::log::install_log_file(std::move(*file));
    }
    ~TemporaryLog()
    {
        if (folder_.empty())
            return;
        ov::log::install_log_file(std::nullopt);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
};

void log_into_a_temporary_file()
{
    static TemporaryLog log;
}

// Four bindings as a running service has them, with Control already held.
struct Setup {
    Setup()
    {
        log_into_a_temporary_file();
        table->add(kRecordingHotkeyId, *parse_accelerator("CommandOrControl+Shift+Space"), true);
        table->add(kSecondHotkeyId, *parse_accelerator("Control+Space"), true);
        table->add(kCancelHotkeyId, *parse_accelerator("Escape"), false);
        table->add(kRepasteHotkeyId, *parse_accelerator("F8"), true);
        table->key_event(KEY_LEFTCTRL, true);
    }

    EventCallback callback()
    {
        return [this](HotkeyEventKind kind, std::uint32_t id) { controller.on_hotkey_event(kind, id); };
    }

    std::shared_ptr<CountingHandler> handler = std::make_shared<CountingHandler>();
    HoldController controller{handler, true};
    std::shared_ptr<BindingTable> table = std::make_shared<BindingTable>();
};

// Each iteration: Space down (a toggle press: start or stop) and Space up.
void KeyMessageToHandler(benchmark::State& state)
{
    Setup setup;
    const auto callback = setup.callback();
    for (auto _ : state) {
        setup.table->dispatch(KeyMessage{KEY_SPACE, true}, callback);
        setup.table->dispatch(KeyMessage{KEY_SPACE, false}, callback);
    }
    benchmark::DoNotOptimize(setup.handler->actions());
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(KeyMessageToHandler);

void ControllerEventToHandler(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state) {
        setup.controller.on_hotkey_event(HotkeyEventKind::Pressed, kSecondHotkeyId);
        setup.controller.on_hotkey_event(HotkeyEventKind::Released, kSecondHotkeyId);
    }
    benchmark::DoNotOptimize(setup.handler->actions());
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(ControllerEventToHandler);

void UnboundKeyMessage(benchmark::State& state)
{
    Setup setup;
    const auto callback = setup.callback();
    for (auto _ : state) {
        setup.table->dispatch(KeyMessage{KEY_Q, true}, callback);
        setup.table->dispatch(KeyMessage{KEY_Q, false}, callback);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(UnboundKeyMessage);

// The press sent on the channel as a backend thread sends it, until the handler
// has been called on the dispatcher thread.
void KeyMessageAcrossTheDispatcherThread(benchmark::State& state)
{
    Setup setup;
    auto [tx, rx] = DispatchChannel::channel();
    ov::core::async::NamedThread dispatcher(
        "ov-hotkey-dispatch", [rx = std::move(rx), table = setup.table, callback = setup.callback()]() mutable {
            run_dispatcher(std::move(rx), table, callback);
        });
    auto backend = std::move(tx);
    for (auto _ : state) {
        const auto before = setup.handler->actions();
        backend.send(KeyMessage{KEY_SPACE, true});
        while (setup.handler->actions() == before) {
        }
        backend.send(KeyMessage{KEY_SPACE, false});
    }
    {
        auto closing = std::move(backend);
    }
    dispatcher.join();
}
BENCHMARK(KeyMessageAcrossTheDispatcherThread)->UseRealTime();

// A backend that keeps its sender for the benchmark to type into.
class TypingBackend final : public BackendStarter {
public:
    struct Session final : BackendSession {
        explicit Session(DispatchChannel::Sender sender) : sender(std::move(sender)) {}
        DispatchChannel::Sender sender;
    };

    std::expected<std::unique_ptr<BackendSession>, HotkeyError> start(HotkeyBackendKind,
                                                                      DispatchChannel::Sender events) override
    {
        auto session = std::make_unique<Session>(std::move(events));
        latest = session.get();
        return session;
    }

    Session* latest = nullptr;
};

// The press sent as a backend sends it, through the service's dispatcher and
// controller (toggle mode) to the application's handler, until the recording
// start has been handed to the blocking pool.
void PressToStartNextDictationSpawned(benchmark::State& state)
{
    log_into_a_temporary_file();
    auto app = std::make_shared<int>(0);
    auto controller = ov::app::RecordingController::create({});
    std::atomic<std::uint64_t> spawned = 0;
    auto handler = std::make_shared<ov::app::hotkeys::AppHotkeyHandler>(
        std::weak_ptr<const void>(app),
        ov::app::hotkeys::HandlerServices{
            .controller = [&]() -> ov::app::RecordingController& { return *controller; },
            .spawn_blocking = [&](std::function<void()>) { spawned.fetch_add(1, std::memory_order_release); },
            .emit_main = [](std::string_view, ov::app::hotkeys::Json) {},
            .notify = [](const std::string&, const std::string&) {},
            .apply_settings_patch = [](const ov::app::hotkeys::Json&) {},
        });
    auto backends = std::make_shared<TypingBackend>();
    auto service = HotkeyService::create(
                       {
                           .handler = handler,
                           .settings = {.hotkey = "CommandOrControl+Shift+Space", .repaste = "", .toggle = true},
                           .backends = backends,
                           .env = [](std::string_view name) -> std::optional<std::string> {
                               return name == "OV_HOTKEY_BACKEND" ? std::optional<std::string>("evdev") : std::nullopt;
                           },
                       })
                       .value();
    service->run_wayland_hotkey_start();
    const auto& keys = backends->latest->sender;
    keys.send(KeyMessage{KEY_LEFTCTRL, true});
    keys.send(KeyMessage{KEY_LEFTSHIFT, true});
    for (auto _ : state) {
        const auto before = spawned.load(std::memory_order_acquire);
        keys.send(KeyMessage{KEY_SPACE, true});
        while (spawned.load(std::memory_order_acquire) == before) {
        }
        keys.send(KeyMessage{KEY_SPACE, false});
    }
    service.reset();
}
BENCHMARK(PressToStartNextDictationSpawned)->UseRealTime();

} // namespace
