#pragma once

// What the tests of the async runtime share: one small runtime per test and
// a way to run a coroutine to its end from the test's thread.

#include "core/async/runtime.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace ov::core::async::test {

using namespace std::chrono_literals;

// Long enough that nothing in a test ever waits for it to pass.
constexpr auto kNever = std::chrono::hours(1);
// Short limit for waits that are meant to run out.
constexpr auto kShort = 20ms;

class AsyncTest : public ::testing::Test {
protected:
    template <class T>
    T run(asio::awaitable<T> task)
    {
        return runtime.block_on(std::move(task));
    }

    Runtime runtime{RuntimeOptions{.workers = 3, .blocking_threads = 2, .max_blocking_threads = 8}};
};

} // namespace ov::core::async::test
