/*
 * Wraps libpulse's callbacks in calls that block. A caller takes the loop lock, starts a request
 * whose callback fills a variable on the caller's stack, and sleeps in `wait_for` until the loop
 * thread signals completion, a failed connection or a time-out. Source changes take a second path
 * with a mutex and condition variable of their own, so that a long wait for them does not hold the
 * loop lock. Both paths are woken when the connection fails.
 */
#include "audio/pulse_client.hpp"

#include <pulse/rtclock.h>

namespace ov::audio {

namespace {

constexpr const char* kClientName = "Orvane";

bool context_failed(pa_context* context)
{
    const auto state = pa_context_get_state(context);
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

std::string text_or_empty(const char* text)
{
    return text ? std::string(text) : std::string();
}

// Lives on the caller's stack and is written by the loop thread, so the caller may return only
// after the operation has finished or been cancelled.
template <class T>
struct Pending {
    PulseClient* client;
    T value{};
    bool done = false;
};

} // namespace

// One listing request: every record is converted as it arrives, the end of
// the list completes the request.
template <class Item, class Info, class Convert>
std::expected<std::vector<Item>, PulseError>
PulseClient::list(pa_operation* (*request)(pa_context*, void (*)(pa_context*, const Info*, int, void*), void*),
                  Convert)
{
    struct State {
        PulseClient* client;
        std::vector<Item> items{};
        bool done = false;
    };
    Lock lock(*this);
    State state{this};
    auto* op = request(
        context_.get(),
        [](pa_context*, const Info* info, int eol, void* data) {
            auto* st = static_cast<State*>(data);
            // `info` is valid only while `eol` is zero, so this test has to come before the
            // conversion.
            if (eol) {
                st->done = true;
                st->client->signal();
                return;
            }
            // The converter is built anew from its type because a C callback cannot capture it; it
            // must therefore be a lambda without captures. The record belongs to libpulse and is
            // gone after the callback, so the converter copies what it keeps.
            st->items.push_back(Convert{}(*info));
        },
        &state);
    if (auto waited = wait_operation(op); !waited)
        return std::unexpected(waited.error());
    return std::move(state.items);
}

std::expected<std::unique_ptr<PulseClient>, PulseError> PulseClient::connect(const std::filesystem::path& socket,
                                                                               std::chrono::milliseconds timeout)
{
    std::unique_ptr<PulseClient> client(new PulseClient);
    client->timeout_ = timeout;
    client->loop_.reset(pa_threaded_mainloop_new());
    if (!client->loop_)
        return std::unexpected(PulseError{"cannot create a main loop"});
    PulseProplist props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, kClientName);
    client->context_.reset(
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(client->loop_.get()), kClientName, props.get()));
    if (!client->context_)
        return std::unexpected(PulseError{"cannot create a context"});
    // Set before the loop starts and the connection is attempted, so no state change is missed.
    pa_context_set_state_callback(
        client->context_.get(),
        [](pa_context* context, void* self) {
            auto* client = static_cast<PulseClient*>(self);
            client->signal();
            // A waiter for source changes sleeps on another condition variable, which `signal`
            // does not reach.
            if (context_failed(context))
                client->note_source_change(true);
        },
        client.get());
    if (pa_threaded_mainloop_start(client->loop_.get()) < 0)
        return std::unexpected(PulseError{"cannot start the main loop"});
    client->started_ = true;

    // Declared after `client`, so an early return unlocks before the destructor stops the loop;
    // stopping it with the lock held would deadlock.
    Lock lock(*client);
    const std::string server = "unix:" + socket.string();
    if (pa_context_connect(client->context_.get(), server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected(client->last_error());
    // A refused connection does not use up the time-out, since `wait_for` also ends when the
    // context fails.
    auto ready = client->wait_for(
        [&] { return pa_context_get_state(client->context_.get()) == PA_CONTEXT_READY; }, timeout);
    if (!ready)
        return std::unexpected(ready.error());
    return client;
}

PulseClient::~PulseClient()
{
    if (context_) {
        if (started_) {
            Lock lock(*this);
            // Callbacks go first: disconnecting changes the context's state and would otherwise
            // call into an object that is being destroyed.
            pa_context_set_state_callback(context_.get(), nullptr, nullptr);
            pa_context_set_subscribe_callback(context_.get(), nullptr, nullptr);
            pa_context_disconnect(context_.get());
        }
    }
    // Joins the loop thread, which needs the lock to finish; that is why the lock above has its
    // own scope.
    if (started_)
        pa_threaded_mainloop_stop(loop_.get());
    // The context uses the loop's API and so must go before the loop. No loop thread runs any
    // more, so no lock is needed.
    context_.reset();
}

bool PulseClient::connected()
{
    Lock lock(*this);
    return pa_context_get_state(context_.get()) == PA_CONTEXT_READY;
}

PulseError PulseClient::last_error()
{
    const int code = pa_context_errno(context_.get());
    const bool lost = context_failed(context_.get()) || code == PA_ERR_CONNECTIONTERMINATED;
    return PulseError{pa_strerror(code), lost, code};
}

// Sleeps on the loop's condition and tests again after each signal, because a signal does not say
// what happened. A timer event on the same loop supplies the time-out: 1500 ms becomes 1,500,000
// µs added to libpulse's monotonic clock.
std::expected<void, PulseError> PulseClient::wait_for(const std::function<bool()>& done,
                                                      std::chrono::milliseconds timeout)
{
    struct Timer {
        PulseClient* client;
        bool fired = false;
    } timer{this};
    const auto usec = static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
    pa_time_event* event = pa_context_rttime_new(
        context_.get(), pa_rtclock_now() + usec,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* t = static_cast<Timer*>(data);
            t->fired = true;
            t->client->signal();
        },
        &timer);
    const auto* api = pa_threaded_mainloop_get_api(loop_.get());
    std::expected<void, PulseError> outcome;
    for (;;) {
        // Tested first, so a result that arrives together with the time-out or a disconnect still
        // counts as success.
        if (done())
            break;
        if (context_failed(context_.get())) {
            outcome = std::unexpected(last_error());
            break;
        }
        if (timer.fired) {
            outcome = std::unexpected(PulseError{"Timeout"});
            break;
        }
        // Releases the loop lock while sleeping; without that the callbacks could not run.
        pa_threaded_mainloop_wait(loop_.get());
    }
    // `timer` is on this stack, so the event has to be freed, still under the lock, before
    // returning.
    if (event)
        api->time_free(event);
    return outcome;
}

// Takes over the caller's reference to `op`. A null `op` means that libpulse refused the request
// at once, and the reason is in the context's error code.
std::expected<void, PulseError> PulseClient::wait_operation(pa_operation* op)
{
    if (!op)
        return std::unexpected(last_error());
    auto outcome = wait_for([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // After the cancel the callback no longer runs, so the stack variable it points to may go out
    // of scope.
    if (!outcome)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    return outcome;
}

std::expected<PulseServerInfo, PulseError> PulseClient::server_info()
{
    Lock lock(*this);
    Pending<PulseServerInfo> pending{this};
    auto* op = pa_context_get_server_info(
        context_.get(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* p = static_cast<Pending<PulseServerInfo>*>(data);
            if (info) {
                if (info->default_sink_name)
                    p->value.default_sink = info->default_sink_name;
                if (info->default_source_name)
                    p->value.default_source = info->default_source_name;
            }
            p->done = true;
            p->client->signal();
        },
        &pending);
    if (auto waited = wait_operation(op); !waited)
        return std::unexpected(waited.error());
    return std::move(pending.value);
}

std::expected<std::vector<PulseSource>, PulseError> PulseClient::sources()
{
    return list<PulseSource>(pa_context_get_source_info_list, [](const pa_source_info& info) {
        return PulseSource{info.index, text_or_empty(info.name), text_or_empty(info.description), info.sample_spec};
    });
}

std::expected<std::vector<PulseSinkInput>, PulseError> PulseClient::sink_inputs()
{
    return list<PulseSinkInput>(pa_context_get_sink_input_info_list, [](const pa_sink_input_info& info) {
        // The property list belongs to the callback's record, so a copy is taken that the result
        // owns.
        return PulseSinkInput{info.index, info.mute != 0, PulseProplist(pa_proplist_copy(info.proplist)),
                              info.sample_spec, info.channel_map};
    });
}

// Runs `request` under the loop lock, passing it the callback and data it must hand on to
// libpulse. A request can fail in two ways: the wait does not complete, or the server answers with
// no success.
std::expected<void, PulseError>
PulseClient::acknowledged(const std::function<pa_operation*(pa_context_success_cb_t, void*)>& request)
{
    Lock lock(*this);
    Pending<bool> pending{this};
    auto* op = request(
        [](pa_context*, int success, void* data) {
            auto* p = static_cast<Pending<bool>*>(data);
            p->value = success != 0;
            p->done = true;
            p->client->signal();
        },
        &pending);
    if (auto waited = wait_operation(op); !waited)
        return std::unexpected(waited.error());
    if (!pending.value)
        return std::unexpected(last_error());
    return {};
}

std::expected<void, PulseError> PulseClient::watch_source_changes()
{
    {
        // The handler is in place before the subscription starts, so the first event finds it. The
        // scope releases the lock before `acknowledged` takes its own.
        Lock lock(*this);
        pa_context_set_subscribe_callback(
            context_.get(),
            [](pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* self) {
                // The event also carries its type in higher bits: a removed source is 0x21, and
                // masking with 0x0F leaves 0x01, the source facility. New, changed and removed
                // sources therefore all count.
                const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
                if (facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SERVER)
                    static_cast<PulseClient*>(self)->note_source_change(false);
            },
            this);
    }
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    return acknowledged([&](pa_context_success_cb_t done, void* data) {
        return pa_context_subscribe(context_.get(), mask, done, data);
    });
}

void PulseClient::note_source_change(bool lost)
{
    {
        // Changing the state under the mutex keeps a waiter from missing the wake-up between
        // testing its condition and falling asleep.
        std::lock_guard lock(change_mutex_);
        if (lost)
            lost_ = true;
        else
            ++source_changes_;
    }
    change_.notify_all();
}

void PulseClient::wait_for_source_change(std::uint64_t seen, std::stop_token stop)
{
    std::unique_lock lock(change_mutex_);
    // Returns at once if the count has already moved past `seen`. `lost_` is never cleared, so
    // after a failed connection every later wait on this client returns immediately.
    change_.wait(lock, stop, [&] { return lost_ || source_changes_.load() != seen; });
}

std::expected<void, PulseError> PulseClient::set_sink_input_mute(std::uint32_t index, bool mute)
{
    return acknowledged([&](pa_context_success_cb_t done, void* data) {
        return pa_context_set_sink_input_mute(context_.get(), index, mute ? 1 : 0, done, data);
    });
}

} // namespace ov::audio

namespace ov::audio {

std::expected<PulseClient::PlaybackStream, PulseError>
PulseClient::create_playback_stream(const pa_sample_spec& spec, const pa_channel_map& map,
                                    const pa_proplist* properties, const char* sink)
{
    // On an error return `made` is destroyed while this lock is still held; its destructor locks
    // again, which the loop's recursive lock allows.
    Lock lock(*this);
    PlaybackStream made(this);
    made.stream_.reset(pa_stream_new_with_proplist(context_.get(), nullptr, &spec, &map,
                                                  const_cast<pa_proplist*>(properties)));
    if (!made.stream_)
        return std::unexpected(last_error());
    pa_stream_set_state_callback(
        made.stream_.get(), [](pa_stream*, void* self) { static_cast<PulseClient*>(self)->signal(); }, this);
    pa_buffer_attr attr;
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
    if (pa_stream_connect_playback(made.stream_.get(), sink, &attr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
        return std::unexpected(last_error());
    // Any state after creating ends the wait, so a refused stream is reported without waiting for
    // the time-out.
    auto settled = wait_for([&] { return pa_stream_get_state(made.stream_.get()) != PA_STREAM_CREATING; });
    pa_stream_set_state_callback(made.stream_.get(), nullptr, nullptr);
    if (!settled)
        return std::unexpected(settled.error());
    if (pa_stream_get_state(made.stream_.get()) != PA_STREAM_READY)
        return std::unexpected(last_error());
    // The index is known only once the stream is ready.
    made.sink_input_ = pa_stream_get_index(made.stream_.get());
    return made;
}

PulseClient::PlaybackStream::~PlaybackStream()
{
    if (!stream_)
        return;
    Lock lock(*client_);
    pa_stream_disconnect(stream_.get());
    stream_.reset();
}

} // namespace ov::audio
