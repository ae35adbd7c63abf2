#pragma once

// application/x-www-form-urlencoded text, as query strings of web-service requests use it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::backend {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Letters, digits and "*-._" stay; a space becomes "+"; every other byte is "%XX".
std::string form_encode(std::string_view text);

// "key=value" pairs in order, joined by "&"; empty for no pairs.
std::string form_encode(const QueryPairs& pairs);

// `url` with the pairs added to its query; unchanged for no pairs.
std::string with_query(std::string url, const QueryPairs& pairs);

} // namespace ov::backend
