#pragma once

// A signed-in authentication client, a ticket cache and a transcription client
// talking to the loopback stand-in's transcription routes.

#include "backend/auth_client.hpp"
#include "backend/transcription/ticket_cache.hpp"
#include "backend/transcription/transcription_client.hpp"
#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "support/stand_in_service.hpp"
#include "support/stand_in_transcription.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <atomic>
#include <cstdint>
#include <memory>
#include <ranges>
#include <string>
#include <vector>

namespace ov::backend {

inline constexpr std::int64_t kNowMs = 1'900'000'000'000;

// 20 ms of 16 kHz audio whose samples count up from `first`, so bodies can be compared.
inline std::vector<std::int16_t> frame(int first = 0)
{
    std::vector<std::int16_t> samples(320);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(first + static_cast<int>(i));
    return samples;
}

inline std::string bytes_of(const std::vector<std::int16_t>& samples)
{
    std::string out;
    for (std::int16_t s : samples) {
        const auto v = static_cast<std::uint16_t>(s);
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>(v >> 8);
    }
    return out;
}

inline std::span<const std::byte> as_audio(const std::string& bytes)
{
    return std::as_bytes(std::span(bytes));
}

// A loopback port nobody listens on.
inline int refused_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Holds scripted service handlers until the test lets them go. It outlives the
// service, and the fixture opens it before the service stops.
class Gate {
public:
    void wait()
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

class UploadFixture : public ::testing::Test {
protected:
    UploadFixture()
    {
        auth = AuthClient::create({.runtime = &runtime,
                                   .config = {.api_base = service.base_url(), .auth_base = service.base_url(), .anon_key = "k"},
                                   .http = http});
        sign_in("user-1");
    }

    ~UploadFixture() override { gate.open(); }

    void sign_in(const std::string& user_id)
    {
        auth->session_state().set_session(Session{"access-" + user_id, "refresh-" + user_id, unix_millis_now() / 1000 + 3600,
                                                  User{user_id, user_id + "@example.com", "c", "u"}});
    }

    std::shared_ptr<TicketCache> make_tickets(std::chrono::milliseconds limit = kTicketFetchLimit)
    {
        return std::make_shared<TicketCache>(TicketCacheOptions{.api_base = service.base_url(),
                                                                .device_id = "device-7",
                                                                .http = http,
                                                                .auth = auth,
                                                                .fetch_limit = limit,
                                                                .now_ms = [this] { return now_ms.load(); }});
    }

    std::unique_ptr<TranscriptionClient> make_client(std::shared_ptr<TicketCache> cache, std::string base = {})
    {
        return std::make_unique<TranscriptionClient>(TranscriptionClientOptions{
            .api_base = base.empty() ? service.base_url() : base,
            .app_version = "1.4.2",
            .device_id = "device-7",
            .auth = auth,
            .tickets = std::move(cache)});
    }

    // A ticket reply that expires `left` milliseconds after the fixture's now.
    void ticket_expires_in(std::int64_t left, const std::string& ticket = "ticket-a")
    {
        service.reply("POST", "/api/ai/transcribe/ticket",
                      {.body = nlohmann::json{{"ticket", ticket}, {"expiresAt", now_ms.load() + left}}.dump()});
    }

    std::size_t requests_to(std::string_view path) const { return service.requests_to(std::string(path)).size(); }

    std::size_t logged(log::Level level, std::string_view text) const
    {
        return static_cast<std::size_t>(std::ranges::count_if(capture.records(), [&](const log::Record& r) {
            return r.level == level && r.message.find(text) != std::string::npos;
        }));
    }

    log::Capture capture;
    Gate gate;
    core::async::Runtime runtime{{.workers = 2}};
    test::StandInService service;
    test::StandInTranscription transcription{service};   // after the service: its readers are let go first
    std::atomic<std::int64_t> now_ms{kNowMs};
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    std::shared_ptr<AuthClient> auth;
};

} // namespace ov::backend
