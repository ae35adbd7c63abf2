#pragma once

// A small synchronous layer over libpulse: one connection with its own
// threaded main loop, one request at a time, every wait bounded, every
// failure its text and the server's code.

#include "core/base/owned.hpp"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ov::audio {

inline constexpr auto kPulseRequestTimeout = std::chrono::milliseconds(1500);

struct PulseServerInfo {
    std::optional<std::string> default_sink;
    std::optional<std::string> default_source;
};

struct PulseSource {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    pa_sample_spec sample_spec{};
};

using PulseProplist = Owned<pa_proplist, pa_proplist_free>;

struct PulseSinkInput {
    std::uint32_t index = 0;
    bool muted = false;
    PulseProplist properties;
    pa_sample_spec sample_spec{};
    pa_channel_map channel_map{};
};

// Why a request failed; `disconnected` tells a lost server connection apart,
// `code` is the server's error code (0 for a failure of the client's own).
struct PulseError {
    std::string cause;
    bool disconnected = false;
    int code = 0;
};

class PulseClient {
public:
    // Connects to the server socket at `socket` as the client "Orvane"; `timeout`
    // bounds the connection and, after it, every request that names none.
    static std::expected<std::unique_ptr<PulseClient>, PulseError>
    connect(const std::filesystem::path& socket, std::chrono::milliseconds timeout = kPulseRequestTimeout);
    ~PulseClient();

    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    std::expected<PulseServerInfo, PulseError> server_info();
    std::expected<std::vector<PulseSource>, PulseError> sources();
    std::expected<std::vector<PulseSinkInput>, PulseError> sink_inputs();
    std::expected<void, PulseError> set_sink_input_mute(std::uint32_t index, bool mute);

    // A playback stream that never gets audio, on `sink`; the server picks
    // every buffer size. It ends when the returned handle or the connection goes.
    // Must go before its client.
    class PlaybackStream {
    public:
        PlaybackStream(PlaybackStream&&) noexcept = default;
        ~PlaybackStream();
        std::uint32_t sink_input() const { return sink_input_; }

    private:
        friend class PulseClient;
        explicit PlaybackStream(PulseClient* client) : client_(client) {}
        PulseClient* client_;
        Owned<pa_stream, pa_stream_unref> stream_;
        std::uint32_t sink_input_ = PA_INVALID_INDEX;
    };
    std::expected<PlaybackStream, PulseError> create_playback_stream(const pa_sample_spec& spec,
                                                                     const pa_channel_map& map,
                                                                     const pa_proplist* properties,
                                                                     const char* sink);

    bool connected();

    // Asks the server to tell of every change of its sources and of its
    // defaults; from then on `source_changes` counts them. A listing taken
    // while the count stays the same is still the server's.
    std::expected<void, PulseError> watch_source_changes();
    std::uint64_t source_changes() const { return source_changes_.load(); }
    // Blocks until `source_changes` is no longer `seen`, the connection has
    // failed, or `stop` is requested.
    void wait_for_source_change(std::uint64_t seen, std::stop_token stop);

    // The loop lock: libpulse objects of this connection are touched only while it is held.
    class Lock {
    public:
        explicit Lock(PulseClient& client) : loop_(client.loop_.get()) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    pa_context* context() { return context_.get(); }
    pa_threaded_mainloop* loop() { return loop_.get(); }
    // Wakes a waiter in `wait_for`; called from loop callbacks.
    void signal() { pa_threaded_mainloop_signal(loop_.get(), 0); }
    // With the lock held: waits until `done()` holds, the connection fails or
    // the time-out passes.
    std::expected<void, PulseError> wait_for(const std::function<bool()>& done) { return wait_for(done, timeout_); }
    std::expected<void, PulseError> wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // With the lock held: the failure for the connection's last error.
    PulseError last_error();

private:
    PulseClient() = default;
    std::expected<void, PulseError> wait_operation(pa_operation* op);
    // One request that the server answers with success or failure only.
    std::expected<void, PulseError>
    acknowledged(const std::function<pa_operation*(pa_context_success_cb_t, void*)>& request);
    template <class Item, class Info, class Convert>
    std::expected<std::vector<Item>, PulseError>
    list(pa_operation* (*request)(pa_context*, void (*)(pa_context*, const Info*, int, void*), void*),
         Convert convert);

    Owned<pa_threaded_mainloop, pa_threaded_mainloop_free> loop_;
    Owned<pa_context, pa_context_unref> context_;
    bool started_ = false;
    std::chrono::milliseconds timeout_ = kPulseRequestTimeout;
    std::atomic<std::uint64_t> source_changes_ = 0;
    // Wakes `wait_for_source_change`: a change, or the connection failing.
    void note_source_change(bool lost);
    std::mutex change_mutex_;
    std::condition_variable_any change_;
    bool lost_ = false; // under change_mutex_
};

} // namespace ov::audio
