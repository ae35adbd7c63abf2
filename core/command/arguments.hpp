#pragma once

// Reading a page command's arguments. Every command reads its own arguments
// through this one reader, so a missing or mistyped argument is always
// refused with the same wording:
//   invalid args `<key>` for command `<command>`: <problem>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::command {

using Json = nlohmann::ordered_json;

template <typename T>
using Arg = std::expected<T, std::string>;

// The refusal text for one argument.
std::string argument_error(std::string_view command, std::string_view key, std::string_view problem);

class Arguments {
public:
    // `args` is the page's JSON object (anything else reads as an empty object);
    // it must outlive the reader.
    Arguments(std::string_view command, const Json& args);

    Arg<std::string> text(std::string_view key) const;
    Arg<bool> boolean(std::string_view key) const;
    Arg<std::int64_t> integer(std::string_view key) const;
    Arg<double> number(std::string_view key) const;
    Arg<std::vector<std::string>> texts(std::string_view key) const;
    Arg<Json> object(std::string_view key) const;
    // Any JSON value, null included, as long as the key is there.
    Arg<Json> value(std::string_view key) const;

    // Absent or null reads as nullopt; present with the wrong type is refused.
    Arg<std::optional<std::string>> optional_text(std::string_view key) const;
    Arg<std::optional<bool>> optional_boolean(std::string_view key) const;
    Arg<std::optional<std::int64_t>> optional_integer(std::string_view key) const;

    bool has(std::string_view key) const;
    std::string error(std::string_view key, std::string_view problem) const;

private:
    const Json* find(std::string_view key) const;
    std::unexpected<std::string> missing(std::string_view key) const;
    template <typename T, typename Check, typename Get>
    Arg<T> read(std::string_view key, std::string_view expected, Check check, Get get) const;
    template <typename T, typename Check, typename Get>
    Arg<std::optional<T>> read_optional(std::string_view key, std::string_view expected, Check check, Get get) const;

    std::string command_;
    const Json& args_;
};

} // namespace ov::command
