#pragma once

// The loopback stand-in of the web service with a user signed in to it, and
// the transcription client of that user: what processing reaches of the service.

#include "backend/auth_client.hpp"
#include "backend/http.hpp"
#include "backend/transcription/ticket_cache.hpp"
#include "backend/transcription/transcription_client.hpp"
#include "core/async/runtime.hpp"
#include "support/stand_in_account.hpp"
#include "support/stand_in_service.hpp"
#include "support/stand_in_transcription.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace ov::app::recording::testing {

struct SignedInService {
    SignedInService()
    {
        auth = ov::backend::AuthClient::create(
            {.runtime = &runtime,
             .config = {.api_base = service.base_url(), .auth_base = service.base_url(), .anon_key = "k"},
             .http = http});
        EXPECT_TRUE(auth->request_sign_in_code("someone@example.com"));
        EXPECT_TRUE(auth->verify_sign_in_code("someone@example.com", "123456"));
        tickets = std::make_shared<ov::backend::TicketCache>(ov::backend::TicketCacheOptions{
            .api_base = service.base_url(), .device_id = "device-7", .http = http, .auth = auth});
        client = std::make_shared<ov::backend::TranscriptionClient>(
            ov::backend::TranscriptionClientOptions{.api_base = service.base_url() + "/",
                                                    .app_version = "1.2.3",
                                                    .device_id = "device-7",
                                                    .auth = auth,
                                                    .tickets = tickets});
    }

    ov::test::StandInService service;
    ov::test::StandInAccount account{service};
    ov::test::StandInTranscription transcription{service};
    std::shared_ptr<ov::backend::HttpClient> http = std::make_shared<ov::backend::HttpClient>();
    // After the client: its work, a retry's health probe among it, ends before the client goes.
    ov::core::async::Runtime runtime;
    std::shared_ptr<ov::backend::AuthClient> auth;
    std::shared_ptr<ov::backend::TicketCache> tickets;
    std::shared_ptr<ov::backend::TranscriptionClient> client;
};

} // namespace ov::app::recording::testing
