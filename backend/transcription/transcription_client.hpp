#pragma once

// The client side of transcription: one for the whole run. Starts the live
// upload of each take (the previous one is cancelled), aborts it on request,
// and sends a finished take whole when the live stream could not deliver it.

#include "backend/auth_client.hpp"
#include "backend/transcription/live_upload.hpp"
#include "backend/transcription/options.hpp"
#include "backend/transcription/result.hpp"
#include "backend/transcription/ticket_cache.hpp"
#include "core/async/workers.hpp"

#include <chrono>
#include <stop_token>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace ov::backend {

struct TranscriptionClientOptions {
    std::string api_base{};
    std::string app_version{};
    std::optional<std::string> device_id{};
    std::shared_ptr<AuthClient> auth{};
    std::shared_ptr<TicketCache> tickets{};   // none: uploads go with the bearer token only
    std::chrono::milliseconds ticket_wait = kTicketFetchLimit;
};

class TranscriptionClient {
public:
    explicit TranscriptionClient(TranscriptionClientOptions options);
    // Cancels every upload still running and waits for their threads.
    ~TranscriptionClient();

    TranscriptionClient(const TranscriptionClient&) = delete;
    TranscriptionClient& operator=(const TranscriptionClient&) = delete;

    // Cancels the current upload and starts a new one, which becomes the current one.
    std::shared_ptr<LiveUpload> spawn_live_upload(TranscriptionOptions options);

    // Takes the current upload out of its slot and cancels it; nothing when there is none.
    void abort_live_upload();
    // A stopped take's upload stops being the current one, so the next take's
    // live upload or an abort leaves it to finish; nothing when it is not current.
    void release_upload(const std::shared_ptr<LiveUpload>& upload);

    // Sends a finished take in one piece, beside whatever live upload runs; a 401
    // ends the sign-in before it is returned. `cancel` aborts it.
    UploadResult upload_entire_take(TranscriptionOptions options, std::span<const std::byte> audio,
                                    std::chrono::milliseconds wait, std::stop_token cancel = {});

    std::shared_ptr<LiveUpload> current_upload() const;

private:
    struct Job;
    std::shared_ptr<LiveUpload> start_upload(TranscriptionOptions options);

    TranscriptionClientOptions options_;
    mutable std::mutex slot_mutex_;
    std::shared_ptr<LiveUpload> current_{};
    ov::core::async::Workers workers_; // last: joined before the rest goes
};

} // namespace ov::backend
