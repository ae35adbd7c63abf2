#pragma once

// A POST whose body is read from an UploadBody as it fills: sent chunked, with
// no declared length and no time limit, until the body is closed (the request
// then ends normally) or cancelled (it fails with "upload aborted"). The reply
// is read up to `kDefaultReplyLimit` bytes, as every other reply; past it the
// rest is not read and the body is given as empty.

#include "backend/http.hpp"
#include "backend/transcription/live_upload.hpp"

#include <expected>
#include <string>

namespace ov::backend {

struct StreamedReply {
    std::uint16_t status = 0;
    std::string body{};   // as text, ill-formed UTF-8 replaced
    bool body_over_limit = false;
};

// Blocks the calling thread until the exchange has ended. A cancelled body
// gives HttpErrorKind::Canceled.
std::expected<StreamedReply, HttpError> post_streamed(const std::string& url, const HeaderList& headers, UploadBody& body);

} // namespace ov::backend
