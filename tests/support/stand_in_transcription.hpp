#pragma once

#include "stand_in_service.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

struct StandInTranscriptionOptions {
    std::string transcript = "The quick brown fox jumps over the lazy dog.";
    std::string ticket = "stand-in-ticket";
    std::chrono::milliseconds ticket_lifetime = std::chrono::minutes(10);
};

// The transcription routes of the web service on a StandInService: tickets at
// /api/ai/transcribe/ticket, and /api/ai/transcribe, which reads the audio
// while it arrives and answers with the transcript (or a scripted reply) once
// the body has ended. It can stop reading for a while, as a slow connection would.
class StandInTranscription {
public:
    explicit StandInTranscription(StandInService& service, StandInTranscriptionOptions options = {});
    // Lets every held reader go, so the service can stop.
    ~StandInTranscription();

    StandInTranscription(const StandInTranscription&) = delete;
    StandInTranscription& operator=(const StandInTranscription&) = delete;

    // The reply to every upload from now on; nothing goes back to the transcript.
    void reply_with(std::optional<ScriptedReply> reply);
    // The reply to the next upload that reads its whole body, before any from `reply_with`; queued in order.
    void reply_next(ScriptedReply reply);
    // Uploads stop taking body bytes until `resume_reading`.
    void hold_reading();
    void resume_reading();

    // Uploads that have arrived, and body bytes read from all of them so far.
    int uploads_started() const;
    std::uint64_t bytes_received() const;

    // The service's answer for a transcript.
    static std::string transcript_reply(const std::string& text);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace ov::test
