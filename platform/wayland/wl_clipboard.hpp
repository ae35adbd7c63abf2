#pragma once

// The Wayland clipboard through data-control, each call on its own worker
// thread "ov-wl-clipboard" with its own compositor connection and a time limit
// the caller never waits past. A caller that gives up ends its worker's waits
// through the worker's own stop descriptor, so a compositor or a clipboard
// owner that never answers holds a place only until then; while four are out,
// new calls are refused at once rather than queued. Workers are joined when
// the clipboard goes away, every stop descriptor fired first.

#include "core/async/named_thread.hpp"
#include "core/async/one_shot.hpp"
#include "core/base/fd.hpp"
#include "platform/clipboard_backup.hpp"
#include "platform/session.hpp"
#include "platform/wayland/wl_data_control.hpp"
#include "platform/x11/x11_selection_owner.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace ov::platform::wayland {

enum class WlClipboardFailure {
    Failed,   // the Wayland client's own failure
    TimedOut, // no answer within the call's limit
    Skipped,  // refused: too many earlier calls are still stuck
};

struct WlClipboardError {
    WlClipboardFailure kind;
    std::string text;
};

template <class T>
using WlClipboardResult = std::expected<T, WlClipboardError>;

// "timed out" or "failed", the reason the clipboard's warnings give.
std::string_view failure_reason(const WlClipboardError& error);

inline constexpr std::size_t kMaxClipboardCallsInFlight = 4;

// How long a caller waits for each kind of call.
struct WlClipboardLimits {
    std::chrono::milliseconds list{200};
    std::chrono::milliseconds paste{200};
    std::chrono::milliseconds image_paste{500}; // an image type during a backup
    std::chrono::milliseconds copy{2000};
};

// What a worker is given: where to connect, and the descriptor that ends its waits.
struct WlWorkerContext {
    const std::string& display;
    int stop_fd;

    DataControlResult<DataControlConnection> connect() const { return DataControlConnection::open(display, stop_fd); }
};

// A worker's one answer; sending it (or dropping it unsent) gives the call's
// place back, even when the worker goes on serving a copy afterwards.
template <class T>
class WlCallReply {
public:
    WlCallReply(typename core::async::OneShot<DataControlResult<T>>::Sender sender, std::atomic<std::size_t>& count)
        : sender_(std::move(sender)),
          count_(count)
    {
    }
    WlCallReply(const WlCallReply&) = delete;
    WlCallReply& operator=(const WlCallReply&) = delete;
    ~WlCallReply()
    {
        if (pending_) {
            {
                [[maybe_unused]] auto closed = std::move(sender_);
            }
            count_.fetch_sub(1);
        }
    }

    void send(DataControlResult<T> result)
    {
        if (!std::exchange(pending_, false))
            return;
        sender_.send(std::move(result));
        count_.fetch_sub(1);
    }

private:
    typename core::async::OneShot<DataControlResult<T>>::Sender sender_;
    std::atomic<std::size_t>& count_;
    bool pending_ = true;
};

// Which of the process's copies the regular clipboard still holds: each copy
// takes a number, and its worker clears the mark when another client takes
// the selection from it.
class OwnClipboardOffer {
public:
    std::uint64_t next() { return count_.fetch_add(1) + 1; }
    void offered(std::uint64_t copy) { current_.store(copy); }
    void ended(std::uint64_t copy)
    {
        auto expected = copy;
        current_.compare_exchange_strong(expected, 0);
    }
    bool held() const { return current_.load() != 0; }

private:
    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint64_t> current_{0};
};

class WlClipboard {
public:
    // `display` is the session's WAYLAND_DISPLAY; empty for the environment's.
    explicit WlClipboard(std::string display = {});
    ~WlClipboard();

    WlClipboard(const WlClipboard&) = delete;
    WlClipboard& operator=(const WlClipboard&) = delete;

    // Workers started and not yet answered (or given up).
    std::size_t clipboard_calls_in_flight() const { return in_flight_.load(); }

    const WlClipboardLimits& limits() const { return limits_; }
    // Tests on a loaded machine give calls that must succeed more time; not while calls run.
    void set_limits(WlClipboardLimits limits) { limits_ = limits; }

    template <class T>
    using Work = std::move_only_function<void(const WlWorkerContext&, WlCallReply<T>&)>;

    // Runs `work` on a new worker and waits at most `limit` for its answer.
    template <class T>
    WlClipboardResult<T> wl_clipboard_call(std::string_view name, std::chrono::milliseconds limit, Work<T> work)
    {
        if (in_flight_.fetch_add(1) >= kMaxClipboardCallsInFlight) {
            in_flight_.fetch_sub(1);
            return std::unexpected(WlClipboardError{WlClipboardFailure::Skipped,
                                                    fmt::format("{} skipped: earlier calls are still stuck", name)});
        }
        auto [sender, receiver] = core::async::OneShot<DataControlResult<T>>::channel();
        auto started = start_worker([this, sender = std::move(sender), work = std::move(work)](int stop_fd) mutable {
            WlCallReply<T> reply(std::move(sender), in_flight_);
            work(WlWorkerContext{display_, stop_fd}, reply);
        });
        if (!started) {
            in_flight_.fetch_sub(1);
            return std::unexpected(WlClipboardError{WlClipboardFailure::Failed, std::move(started.error())});
        }
        auto answer = receiver.recv_for(limit);
        if (!answer) {
            // Nobody reads a late answer: the worker stops waiting and gives its place back.
            stop(**started);
            return std::unexpected(WlClipboardError{WlClipboardFailure::TimedOut, fmt::format("{} timed out", name)});
        }
        if (!*answer)
            return std::unexpected(WlClipboardError{WlClipboardFailure::Failed, std::move(answer->error().text)});
        if constexpr (std::is_void_v<T>)
            return {};
        else
            return std::move(**answer);
    }

    const std::string& display() const { return display_; }

    // The copies on the regular clipboard, for `wl_clipboard_copy`.
    OwnClipboardOffer& own_offer() { return own_offer_; }

private:
    struct Worker {
        core::async::NamedThread thread;
        std::shared_ptr<std::atomic<bool>> done;
        std::shared_ptr<const Fd> stop;
    };

    // The new worker's stop descriptor, or why it could not start.
    std::expected<std::shared_ptr<const Fd>, std::string> start_worker(std::move_only_function<void(int)> body);
    static void stop(const Fd& worker);

    std::string display_;
    WlClipboardLimits limits_;
    OwnClipboardOffer own_offer_;
    std::atomic<std::size_t> in_flight_{0};
    std::mutex workers_mutex_;
    std::list<Worker> workers_;
};

// The calls, each on its own worker.
WlClipboardResult<std::vector<std::string>> wl_clipboard_list(WlClipboard& clipboard);
WlClipboardResult<std::optional<Bytes>> wl_clipboard_paste(WlClipboard& clipboard, x11::SelectionKind kind,
                                                           std::optional<std::string> mime_type,
                                                           std::chrono::milliseconds limit);
// Offers `items` together on `kind`; the worker serves them until another client takes the selection.
WlClipboardResult<void> wl_clipboard_copy(WlClipboard& clipboard, x11::SelectionKind kind,
                                          std::vector<ClipboardItem> items);

// The selection as text, each invalid UTF-8 sequence replaced; an empty selection reads as "".
WlClipboardResult<std::string> wl_clipboard_read_text(WlClipboard& clipboard, x11::SelectionKind kind);
WlClipboardResult<void> wl_clipboard_set_text(WlClipboard& clipboard, x11::SelectionKind kind, std::string_view text);

// The regular clipboard saved before a paste: through X11 when the session's
// windows are X11 clients on a desktop other than COSMIC and KDE, else
// through data-control, falling back to its text alone. Never fails on the
// data-control route.
std::optional<ClipboardBackup> wl_clipboard_backup(WlClipboard& clipboard, const SessionInfo& session);

// Puts a backup back: through data-control without X11 windows, else through
// X11, on COSMIC and KDE with the two text names turned into X11's.
std::expected<void, std::string> wl_clipboard_restore(WlClipboard& clipboard, const SessionInfo& session,
                                                      const ClipboardBackup& backup);

// Whether the session's own windows are X11 clients with a display to reach.
bool uses_x11_windows(const SessionInfo& session);

} // namespace ov::platform::wayland
