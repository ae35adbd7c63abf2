#pragma once

// Bounded waits and races between two awaitables. The loser of a race is
// cancelled and the race returns once it has wound down, so the loser must be
// a cancellable wait (every wait of this library and of Asio is). Unlike the
// `||` operator of Asio, which waits on for a success, the first to finish
// decides here even when it fails.

#include "core/async/errors.hpp"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace ov::core::async {

template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

// Gives every branch a default-constructible result, as the group requires.
template <class T>
asio::awaitable<std::optional<RaceValue<T>>> boxed(asio::awaitable<T> op)
{
    if constexpr (std::is_void_v<T>) {
        co_await std::move(op);
        co_return std::monostate{};
    } else {
        co_return std::optional<T>(co_await std::move(op));
    }
}

} // namespace detail

// The first of `a` and `b` to finish, index 0 for `a` and 1 for `b` (void
// results show as std::monostate). Finishing by an exception counts: it is
// rethrown here. The other one is cancelled and awaited; when both end up
// with a value, `a` wins.
template <class A, class B>
asio::awaitable<std::variant<RaceValue<A>, RaceValue<B>>> race(asio::awaitable<A> a, asio::awaitable<B> b)
{
    using Result = std::variant<RaceValue<A>, RaceValue<B>>;
    auto ex = co_await asio::this_coro::executor;
    // Built step by step, never as temporaries inside the co_await (see detail::park).
    auto first = detail::boxed(std::move(a));
    auto second = detail::boxed(std::move(b));
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(ex, std::move(first), asio::experimental::deferred),
        asio::co_spawn(ex, std::move(second), asio::experimental::deferred));
    auto both = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [order, error_a, value_a, error_b, value_b] = co_await std::move(both);
    // `a` is looked at first: when it finished with a value while `b` was winning,
    // its value is not thrown away (a job done just as its time limit passed counts).
    if (!error_a && value_a)
        co_return Result(std::in_place_index<0>, std::move(*value_a));
    if (order[0] == 0)
        std::rethrow_exception(error_a);
    if (error_b)
        std::rethrow_exception(error_b);
    co_return Result(std::in_place_index<1>, std::move(*value_b));
}

// Suspends the calling task for `duration` (ends early, with operation_aborted,
// when the task is cancelled).
template <class Rep, class Period>
asio::awaitable<void> sleep_for(std::chrono::duration<Rep, Period> duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::ceil<std::chrono::steady_clock::duration>(duration));
    co_await timer.async_wait(asio::use_awaitable);
}

// Runs `op` for at most `limit`; past it `op` is cancelled and TimedOut comes back.
template <class T, class Rep, class Period>
asio::awaitable<std::expected<T, TimedOut>> with_timeout(asio::awaitable<T> op, std::chrono::duration<Rep, Period> limit)
{
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::ceil<std::chrono::steady_clock::duration>(limit));
    auto racing = race(std::move(op), timer.async_wait(asio::use_awaitable));
    auto winner = co_await std::move(racing);
    if (winner.index() == 1)
        co_return std::unexpected(TimedOut{});
    if constexpr (std::is_void_v<T>)
        co_return std::expected<void, TimedOut>{};
    else
        co_return std::move(std::get<0>(winner));
}

} // namespace ov::core::async
