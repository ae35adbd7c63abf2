#pragma once

// How far a failed libcurl exchange had come, read from the handle's own records.

#include "backend/exchange_progress.hpp"

#include <curl/curl.h>

namespace ov::backend {

ExchangeProgress exchange_progress(CURL* easy);

} // namespace ov::backend
