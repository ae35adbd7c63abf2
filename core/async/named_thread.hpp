#pragma once

// An owned, named thread. The body runs with its `ov-…` name already set (the
// whole name is kept for the log even though the kernel keeps 15 bytes). The
// destructor asks the body to stop through its stop token and joins it.
//
//     NamedThread watcher("ov-microphones", [](std::stop_token stop) { ... });
//
// An exception escaping the body is logged and ends that thread only.

#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace ov::core::async {

class NamedThread {
public:
    using Body = std::move_only_function<void(std::stop_token)>;

    NamedThread() noexcept = default;

    // Starts `body` (callable with a std::stop_token, or with nothing) on a new
    // thread. Throws std::system_error when the system refuses a new thread.
    template <class F>
    NamedThread(std::string name, F&& body) : NamedThread(std::move(name), wrap(std::forward<F>(body)), 0)
    {
    }

    // The same, with the refusal as a value for callers that go on without the thread.
    template <class F>
    static std::expected<NamedThread, std::error_code> try_start(std::string name, F&& body)
    {
        try {
            return NamedThread(std::move(name), std::forward<F>(body));
        } catch (const std::system_error& error) {
            return std::unexpected(error.code());
        }
    }

    NamedThread(NamedThread&&) noexcept = default;
    NamedThread& operator=(NamedThread&& other) noexcept;
    ~NamedThread();

    const std::string& name() const noexcept { return name_; }
    bool joinable() const noexcept { return thread_.joinable(); }
    std::thread::id get_id() const noexcept { return thread_.get_id(); }
    std::stop_token get_stop_token() const noexcept { return thread_.get_stop_token(); }
    bool request_stop() noexcept { return thread_.request_stop(); }

    // Waits for the body to return.
    void join();

private:
    NamedThread(std::string name, Body body, int);

    template <class F>
    static Body wrap(F&& body)
    {
        if constexpr (std::is_invocable_v<std::decay_t<F>&, std::stop_token>)
            return Body(std::forward<F>(body));
        else
            return [body = std::forward<F>(body)](std::stop_token) mutable { body(); };
    }

    void finish() noexcept;

    std::string name_;
    std::jthread thread_;
};

} // namespace ov::core::async
