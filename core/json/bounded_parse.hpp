#pragma once

// Every reader of JSON from outside the program (files, service replies, page
// messages) parses through here. nlohmann copies, compares and writes values
// recursively, so a document nested tens of thousands deep would overflow the
// stack long after it parsed; the parser itself refuses to build values past
// a fixed depth instead.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string_view>

namespace ov::json {

// Far beyond anything our formats hold, far below what the recursion survives.
inline constexpr std::size_t kMaxDepth = 256;

enum class ParseFailure { Malformed, TooDeep };

// Whether containers outside strings nest deeper than the limit, read without
// building anything and without checking that the text is JSON. Refusing a
// value level by level still keeps a few bytes for each level, hundreds of
// megabytes for a long run of "[", so a reader of its own asks this first.
bool nests_too_deep(std::string_view text);

template <class J>
std::expected<J, ParseFailure> parse(std::string_view text);

// A document with containers nested deeper than the limit still gives its
// shallow part, with the deeper values left out, so that the caller can name
// what it refuses. `value` is discarded when the text is not JSON.
template <class J>
struct Shallow {
    J value;
    bool too_deep = false;
};

template <class J>
Shallow<J> parse_shallow(std::string_view text);

// The same limit for a hand-written SAX handler: `enter` on every start of
// an object or array (false: stop the parse), `leave` on every end.
class DepthGuard {
public:
    bool enter() { return ++depth_ <= kMaxDepth; }
    void leave() { --depth_; }

private:
    std::size_t depth_ = 0;
};

extern template std::expected<nlohmann::json, ParseFailure> parse<nlohmann::json>(std::string_view);
extern template std::expected<nlohmann::ordered_json, ParseFailure> parse<nlohmann::ordered_json>(std::string_view);
extern template Shallow<nlohmann::json> parse_shallow<nlohmann::json>(std::string_view);
extern template Shallow<nlohmann::ordered_json> parse_shallow<nlohmann::ordered_json>(std::string_view);

} // namespace ov::json
