#include "core/json/bounded_parse.hpp"

namespace ov::json {

bool nests_too_deep(std::string_view text)
{
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

template <class J>
Shallow<J> parse_shallow(std::string_view text)
{
    bool too_deep = false;
    // The depth given is the number of containers around the one starting;
    // one refused is never built, nor anything inside it.
    auto limit = [&too_deep](int depth, typename J::parse_event_t event, J&) {
        const bool opens = event == J::parse_event_t::object_start || event == J::parse_event_t::array_start;
        if (opens && static_cast<std::size_t>(depth) >= kMaxDepth) {
            too_deep = true;
            return false;
        }
        return true;
    };
    J value = J::parse(text, limit, /*allow_exceptions=*/false);
    return Shallow<J>{std::move(value), too_deep};
}

template <class J>
std::expected<J, ParseFailure> parse(std::string_view text)
{
    // Only well-formed text counts as too deep; checking that keeps one bit a level.
    if (nests_too_deep(text))
        return std::unexpected(J::accept(text) ? ParseFailure::TooDeep : ParseFailure::Malformed);
    auto parsed = parse_shallow<J>(text);
    if (parsed.value.is_discarded())
        return std::unexpected(ParseFailure::Malformed);
    if (parsed.too_deep)
        return std::unexpected(ParseFailure::TooDeep);
    return std::move(parsed.value);
}

template std::expected<nlohmann::json, ParseFailure> parse<nlohmann::json>(std::string_view);
template std::expected<nlohmann::ordered_json, ParseFailure> parse<nlohmann::ordered_json>(std::string_view);
template Shallow<nlohmann::json> parse_shallow<nlohmann::json>(std::string_view);
template Shallow<nlohmann::ordered_json> parse_shallow<nlohmann::ordered_json>(std::string_view);

} // namespace ov::json
