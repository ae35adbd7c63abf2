#include "stand_in_transcription.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <condition_variable>
#include <mutex>

namespace ov::test {

struct StandInTranscription::State {
    StandInTranscriptionOptions options;
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    bool closing = false;
    std::optional<ScriptedReply> scripted{};
    std::deque<ScriptedReply> next{};
    std::atomic<int> uploads{0};
    std::atomic<std::uint64_t> received{0};

    // Blocks while reading is held; false once the stand-in is going away.
    bool wait_while_held()
    {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return !held || closing; });
        return !closing;
    }
};

StandInTranscription::StandInTranscription(StandInService& service, StandInTranscriptionOptions options)
    : state_(std::make_shared<State>())
{
    state_->options = std::move(options);
    std::weak_ptr<State> weak = state_;

    service.on("POST", "/api/ai/transcribe/ticket", [weak](const RecordedRequest&) {
        auto state = weak.lock();
        if (!state)
            return ScriptedReply{.status = 503};
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        return ScriptedReply{.body = nlohmann::json{{"ticket", state->options.ticket},
                                                    {"expiresAt", (now + state->options.ticket_lifetime).count()}}
                                         .dump()};
    });

    service.on_stream("/api/ai/transcribe", [weak](const RecordedRequest& head, const StandInService::BodyReader& read) {
        auto state = weak.lock();
        if (!state)
            return ScriptedReply{.status = 503};
        ++state->uploads;
        const bool complete = read([&](std::string_view piece) {
            if (!state->wait_while_held())
                return false;
            state->received += piece.size();
            return true;
        });
        if (!complete)
            return ScriptedReply{.status = 400, .body = R"({"error":"upload ended early"})"};
        if (!head.header("authorization").starts_with("Bearer "))
            return ScriptedReply{.status = 401, .body = R"({"error":"missing token"})"};
        std::lock_guard lock(state->mutex);
        if (!state->next.empty()) {
            auto reply = std::move(state->next.front());
            state->next.pop_front();
            return reply;
        }
        if (state->scripted)
            return *state->scripted;
        return ScriptedReply{.body = transcript_reply(state->options.transcript)};
    });
}

StandInTranscription::~StandInTranscription()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
    }
    state_->released.notify_all();
}

void StandInTranscription::reply_with(std::optional<ScriptedReply> reply)
{
    std::lock_guard lock(state_->mutex);
    state_->scripted = std::move(reply);
}

void StandInTranscription::reply_next(ScriptedReply reply)
{
    std::lock_guard lock(state_->mutex);
    state_->next.push_back(std::move(reply));
}

void StandInTranscription::hold_reading()
{
    std::lock_guard lock(state_->mutex);
    state_->held = true;
}

void StandInTranscription::resume_reading()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->held = false;
    }
    state_->released.notify_all();
}

int StandInTranscription::uploads_started() const
{
    return state_->uploads.load();
}

std::uint64_t StandInTranscription::bytes_received() const
{
    return state_->received.load();
}

std::string StandInTranscription::transcript_reply(const std::string& text)
{
    return nlohmann::json{{"type", "transcription"}, {"text", text}}.dump();
}

} // namespace ov::test
