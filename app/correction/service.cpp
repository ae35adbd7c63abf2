/*
 * Links the correction observer, which runs on its own thread, with the rest of the application.
 * Insertions and stops reach that thread as messages over a channel, while suggestions and their
 * answers go through the learning store. learning_lock_ covers the store and the learning target,
 * sender_mutex_ the channel's sender, which shutdown empties. The thread calls back into this
 * object, so it has to be joined before the members are destroyed.
 */
#include "app/correction/service.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "platform/atspi/bus.hpp"
#include "platform/atspi/text_accessor.hpp"

#include <chrono>

namespace ov::app {
namespace {

using namespace ov::core::correction;

// Fills the three functions that have no default in CorrectionParts. An empty one is therefore a
// valid way for a caller to ask for the desktop's own.
CorrectionParts with_defaults(CorrectionParts parts)
{
    if (!parts.bus_available)
        parts.bus_available = [] { return ov::platform::atspi::connect_atspi_bus() != nullptr; };
    if (!parts.find_field)
        parts.find_field = [](std::uint32_t pid, std::stop_token stop) {
            return ov::platform::atspi::atspi_accessor_for_pid(pid, std::move(stop));
        };
    if (!parts.now_ms)
        parts.now_ms = [] {
            // A clock set before 1970 gives a negative count, which would become a huge number as
            // unsigned; it is reported as 0 instead.
            const auto since = std::chrono::system_clock::now().time_since_epoch();
            return since.count() < 0 ? std::uint64_t{0}
                                     : static_cast<std::uint64_t>(
                                           std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
        };
    return parts;
}

} // namespace

// Members are built in the order the class declares them, so parts_ has its defaults before store_
// and target_ take their pieces from it. Keep that order in the header.
CorrectionService::CorrectionService(CorrectionParts parts)
    : parts_(with_defaults(std::move(parts))),
      store_(parts_.learning_file),
      target_{store_, learning_lock_, parts_.offer, parts_.withdraw, parts_.now_ms}
{
    auto [sender, receiver] = ov::core::async::BlockingChannel<ObserverMessage>::channel();
    ObserverPorts ports{
        .available = [this] { return parts_.learning_enabled() && parts_.bus_available(); },
        .learn = [this](Observation& observation) { learn_from_correction(&target_, observation); },
    };
    auto thread = ov::core::async::NamedThread::try_start(
        "ov-correction", [ports = std::move(ports), find = parts_.find_field,
                          receiver = std::move(receiver)](std::stop_token stop) mutable {
            // The stop token exists only once the thread runs, so the field search is completed
            // here and not with the other ports. It lets request_stop() cut short a search under
            // way.
            ports.find_field = [find = std::move(find), stop](std::uint32_t pid) { return find(pid, stop); };
            CorrectionObserver observer(std::move(ports));
            run_correction_observer(observer, [&](std::optional<ObserverTime> deadline) {
                // Without a deadline the observer has nothing to time out and simply waits for the
                // next message.
                return deadline ? receiver.recv_until(*deadline) : receiver.recv_blocking();
            });
        });
    if (!thread) {
        ov::log::get("orvane_lib::correction")
            ->warn("Dictionary suggestions unavailable this session [{}]", ov::Code::Start04);
        return; // the sender goes with it, so every send is dropped
    }
    sender_ = std::move(sender);
    thread_ = std::move(*thread);
}

CorrectionService::~CorrectionService()
{
    stop();
}

void CorrectionService::send(ObserverMessage message)
{
    // Insertions may be reported while another thread shuts the service down; the mutex keeps the
    // sender from being emptied in the middle of a send.
    std::lock_guard lock(sender_mutex_);
    (void)sender_.send(std::move(message));
}

void CorrectionService::on_inserted(const std::string& text, const std::optional<recording::FocusedApp>& target)
{
    send(Inserted{.text = text,
                  .app_id = target ? std::optional(target->app_id) : std::nullopt,
                  .pid = target ? target->pid : std::nullopt});
}

std::optional<std::pair<std::string, std::string>> CorrectionService::queued_suggestion()
{
    std::lock_guard lock(learning_lock_);
    auto queued = store_.get_queued_suggestion();
    if (!queued)
        return std::nullopt;
    return std::pair{queued->original, queued->corrected};
}

void CorrectionService::stop_observation(std::string_view reason)
{
    send(Stop{std::string(reason)});
}

std::optional<indicator::WordSubstitution> CorrectionService::queued_answer()
{
    std::lock_guard lock(learning_lock_);
    auto queued = store_.get_queued_suggestion();
    if (!queued)
        return std::nullopt;
    // Marks the pair as answered under the same lock as the lookup, but leaves it queued;
    // settle_suggestion is what takes it out.
    mark_answered(target_, *queued);
    return indicator::WordSubstitution{queued->original, queued->corrected};
}

void CorrectionService::settle_suggestion(const indicator::WordSubstitution& answered, bool suppress)
{
    const WordSubstitution pair{answered.original, answered.corrected};
    std::lock_guard lock(learning_lock_);
    auto& state = store_.load_learning_state();
    // Another pair may have been queued since this one was shown; only the answered one is
    // removed. The lock is held to the save, so the records, the suppression and the queue change
    // together.
    if (state.queued_suggestion == pair)
        state.queued_suggestion.reset();
    forget_pair_records(state, pair);
    if (suppress)
        suppress_pair(state, pair);
    mark_answered(target_, pair);
    store_.save_learning_state();
}

void CorrectionService::clear_queued_suggestion()
{
    std::lock_guard lock(learning_lock_);
    // The file is written only when a suggestion was really taken out.
    if (store_.take_queued_suggestion())
        store_.save_learning_state();
}

// The stop message has to go in before the sender is dropped, and the mutex is released before the
// thread's token is triggered. This may run twice: the destructor repeats it after the quit
// sequence, with the sender already empty.
void CorrectionService::request_stop()
{
    {
        std::lock_guard lock(sender_mutex_);
        (void)sender_.send(Stop{"shutdown"});
        sender_ = {}; // the last sender: the thread ends once it has handled the stop
    }
    // A read cut short ends its observation as it stood, which the stop learns.
    thread_.request_stop();
}

void CorrectionService::stop()
{
    request_stop();
    // Not joinable when the thread never started or an earlier stop() has joined it.
    if (thread_.joinable())
        thread_.join();
}

} // namespace ov::app
