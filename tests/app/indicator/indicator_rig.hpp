#pragma once

// The indicator's state driven on the test's own thread: a surface that
// records what it is asked, a scheduler on a clock the test moves, and the
// task queue drained after every step.

#include "app/indicator/handle.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ov::app::indicator::test {

using namespace std::chrono_literals;

class FakeSurface final : public IndicatorSurface {
public:
    std::optional<WindowPage> create(std::uint64_t load_generation, const Rect& logical) override
    {
        record("create " + std::to_string(load_generation));
        std::lock_guard lock(mutex_);
        created_at = logical;
        if (!creatable)
            return std::nullopt;
        return std::exchange(page_kept, false) ? WindowPage::Kept : WindowPage::Loading;
    }
    bool wait_closed(std::chrono::milliseconds) override
    {
        record("wait_closed");
        return closes_in_time;
    }
    void show_transparent() override { record("show_transparent"); }
    void reveal() override { record("reveal"); }
    void make_transparent() override { record("make_transparent"); }
    void hide() override { record("hide"); }
    void close() override
    {
        record("close");
        std::lock_guard lock(mutex_);
        page_kept = false;
    }
    void close_keeping_page() override
    {
        record("close_keeping_page");
        std::lock_guard lock(mutex_);
        page_kept = keeps_pages;
    }
    void make_unfocusable() override { record("make_unfocusable"); }
    void keep_above() override { record("keep_above"); }
    std::optional<std::int64_t> read_text_scale_dpi() override { return xft_dpi; }
    std::optional<PhysicalMonitor> pick_monitor(std::optional<Point> at) override
    {
        std::lock_guard lock(mutex_);
        ++monitor_queries;
        picked_at = at;
        return monitor;
    }
    // Recorded by the logical size asked for; `moves` keeps the whole rectangles.
    void move(const Rect& logical) override
    {
        record("place " + std::to_string(static_cast<int>(logical.width)) + "x" +
               std::to_string(static_cast<int>(logical.height)));
        std::lock_guard lock(mutex_);
        moves.push_back(logical);
    }
    void apply_shape(const std::vector<PixelRect>& rects) override
    {
        record("regions " + std::to_string(rects.size()));
        std::lock_guard lock(mutex_);
        shapes.push_back(rects);
    }
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override
    {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
    }

    // What the page received, in order, and what the window was asked, taken out.
    std::vector<std::pair<std::string, nlohmann::ordered_json>> take_events()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    std::vector<std::string> take_calls()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }
    // Only the `visual-state` payloads, dumped.
    std::vector<std::string> take_states()
    {
        std::vector<std::string> states;
        for (auto& [event, payload] : take_events())
            if (event == "visual-state")
                states.push_back(payload.dump());
        return states;
    }

    bool creatable = true;
    bool keeps_pages = true; // false: a kept page is dropped, as when its process ends
    bool page_kept = false;  // the next create takes the closed window's page
    bool closes_in_time = true;
    std::optional<std::int64_t> xft_dpi = -1;
    std::optional<PhysicalMonitor> monitor{};
    // What the window was asked, kept whole.
    std::optional<Rect> created_at;
    std::vector<Rect> moves;
    std::vector<std::vector<PixelRect>> shapes;
    std::optional<Point> picked_at;
    int monitor_queries = 0;

private:
    void record(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

// Delays wait on a clock that moves only when the test says so.
class ManualScheduler {
public:
    struct Call final : recording::DelayedCall {
        void abort() override {}
    };

    recording::Scheduler scheduler()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            std::lock_guard lock(mutex_);
            waiting_.emplace(now_ + delay, std::move(fire));
            return std::make_shared<Call>();
        };
    }
    // Moves the clock and fires, in order of their time, what fell due.
    void advance(std::chrono::nanoseconds by)
    {
        std::unique_lock lock(mutex_);
        const auto until = now_ + by;
        while (!waiting_.empty() && waiting_.begin()->first <= until) {
            auto node = waiting_.extract(waiting_.begin());
            now_ = node.key();
            lock.unlock();
            node.mapped()();
            lock.lock();
        }
        now_ = until;
    }
    std::size_t waiting() const
    {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }

private:
    mutable std::mutex mutex_;
    std::chrono::nanoseconds now_{0};
    std::multimap<std::chrono::nanoseconds, std::function<void()>> waiting_;
};

struct Rig {
    explicit Rig(PlatformFacts facts = {})
    {
        auto [sender, receiver] = TaskChannel::channel();
        queue.emplace(std::move(receiver));
        state = make_indicator_state(
            {.facts = facts,
             .surface = surface,
             .scheduler = scheduler->scheduler(),
             .wall_clock_ms = [this] { return wall_ms; },
             .callbacks = {.gradient_source = [] { return ov::core::WaveformGradient{}; },
                           .suggestion_veto = [this] { return recording_active; },
                           .suggestion_timeout = [this](const std::string& s) { timed_out.push_back(s); }}},
            sender);
        state.env = [this](std::string_view name) -> std::optional<std::string> {
            const auto found = env.find(std::string(name));
            return found == env.end() ? std::nullopt : std::optional(found->second);
        };
    }

    // Runs `task` as the indicator thread would, then whatever it posted.
    template <class F>
    auto run(F&& task)
    {
        if constexpr (std::is_void_v<std::invoke_result_t<F&, IndicatorState&>>) {
            task(state);
            drain();
        } else {
            auto result = task(state);
            drain();
            return result;
        }
    }
    void drain()
    {
        while (auto task = queue->recv_until(std::chrono::steady_clock::now()))
            (*task)(state);
    }
    void advance(std::chrono::nanoseconds by)
    {
        scheduler->advance(by);
        drain();
    }
    std::shared_ptr<FakeSurface> surface = std::make_shared<FakeSurface>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::optional<TaskChannel::Receiver> queue;
    IndicatorState state;
    double wall_ms = 1000;
    // The environment the state reads, in place of the process's.
    std::map<std::string, std::string> env;
    bool recording_active = false;
    std::vector<std::string> timed_out;
};

} // namespace ov::app::indicator::test
