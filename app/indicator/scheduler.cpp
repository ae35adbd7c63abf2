#include "app/indicator/scheduler.hpp"

#include "core/async/runtime.hpp"
#include "core/async/timeout.hpp"

namespace orvane::indicator {

namespace {

asio::awaitable<void> fire_after(std::chrono::nanoseconds delay, std::move_only_function<void()> fire)
{
    co_await ov::core::async::sleep_for(delay);
    fire();
}

class RuntimeScheduler final : public Scheduler {
public:
    explicit RuntimeScheduler(ov::core::async::Runtime& runtime) : runtime_(runtime) {}

    void after(std::chrono::nanoseconds delay, std::move_only_function<void()> fire) override
    {
        runtime_.spawn(fire_after(delay, std::move(fire)));
    }

private:
    ov::core::async::Runtime& runtime_;
};

} // namespace

std::shared_ptr<Scheduler> runtime_scheduler(ov::core::async::Runtime& runtime)
{
    return std::make_shared<RuntimeScheduler>(runtime);
}

} // namespace orvane::indicator
