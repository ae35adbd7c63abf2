#pragma once

// Runs its function when the scope ends, however it ends: the steps that must
// close a piece of state even when what came before threw.
//
//     ScopeExit ended([&] { tracker.apply(TakeEvent::StartEnded); });

#include <functional>
#include <utility>

namespace ov {

class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> run) : run_(std::move(run)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit()
    {
        if (run_)
            run_();
    }

private:
    std::function<void()> run_;
};

} // namespace ov
