#pragma once

// Cancellation shared by many parties: the owner of a CancellationSource calls
// cancel() once; every CancellationToken taken from it then reports it, runs
// its listeners and wakes every task awaiting cancelled(). Cancellation stays
// set for good.
//
//     CancellationSource source;
//     auto token = source.token();
//     auto reg = token.on_cancel([] { abandon_upload(); });   // unregisters when reg goes
//     co_await (work() || token.cancelled());

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <stop_token>

namespace ov::core::async {

class CancellationToken;

// While alive, keeps a listener registered. Destroying it unregisters the
// listener and, when the listener is running on another thread right now,
// waits for it to return, so whatever it refers to may be destroyed next.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&&) noexcept = default;
    CancellationRegistration& operator=(CancellationRegistration&&) noexcept = default;
    ~CancellationRegistration();

    // Unregisters now.
    void reset() noexcept;

private:
    friend class CancellationToken;
    using Callback = std::stop_callback<std::move_only_function<void()>>;
    explicit CancellationRegistration(std::unique_ptr<Callback> callback) : callback_(std::move(callback)) {}
    std::unique_ptr<Callback> callback_;
};

// The observing side. A default-constructed token is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;

    bool is_cancelled() const noexcept { return token_.stop_requested(); }

    // Whether this token can ever be cancelled.
    bool can_be_cancelled() const noexcept { return token_.stop_possible(); }
    // For blocking code that waits with the standard stop machinery.
    std::stop_token stop_token() const noexcept { return token_; }

    // Runs `listener` once when cancel() is called, on the thread that calls it,
    // or right here when the token is cancelled already.
    [[nodiscard]] CancellationRegistration on_cancel(std::move_only_function<void()> listener) const;

    // Completes once the token is cancelled (at once when it already is). On a
    // token that can never be cancelled it waits until the awaiting task is.
    asio::awaitable<void> cancelled() const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::stop_token token) : token_(std::move(token)) {}
    static asio::awaitable<void> wait_cancelled(CancellationToken token);
    std::stop_token token_;
};

// The cancelling side. Copies share one cancellation.
class CancellationSource {
public:
    CancellationSource() = default;

    // True for the call that cancelled; later calls do nothing.
    bool cancel() noexcept { return source_.request_stop(); }
    bool is_cancelled() const noexcept { return source_.stop_requested(); }
    CancellationToken token() const noexcept { return CancellationToken(source_.get_token()); }

private:
    std::stop_source source_;
};

} // namespace ov::core::async
