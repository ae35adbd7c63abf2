#include "core/command/arguments.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace ov::command {

namespace {

const Json& empty_object()
{
    static const Json empty = Json::object();
    return empty;
}

// Unsigned values beyond the signed range are refused rather than wrapped.
bool is_integer(const Json& value)
{
    return value.is_number_integer() &&
           !(value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX));
}

} // namespace

std::string argument_error(std::string_view command, std::string_view key, std::string_view problem)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, problem);
}

Arguments::Arguments(std::string_view command, const Json& args)
    : command_(command), args_(args.is_object() ? args : empty_object())
{
}

bool Arguments::has(std::string_view key) const
{
    return find(key) != nullptr;
}

std::string Arguments::error(std::string_view key, std::string_view problem) const
{
    return argument_error(command_, key, problem);
}

const Json* Arguments::find(std::string_view key) const
{
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

std::unexpected<std::string> Arguments::missing(std::string_view key) const
{
    return std::unexpected(error(key, fmt::format("command {} missing required key {}", command_, key)));
}

template <typename T, typename Check, typename Get>
Arg<T> Arguments::read(std::string_view key, std::string_view expected, Check check, Get get) const
{
    const Json* value = find(key);
    if (!value)
        return missing(key);
    if (!check(*value))
        return std::unexpected(error(key, fmt::format("expected {}", expected)));
    return get(*value);
}

template <typename T, typename Check, typename Get>
Arg<std::optional<T>> Arguments::read_optional(std::string_view key, std::string_view expected, Check check,
                                               Get get) const
{
    const Json* value = find(key);
    if (!value || value->is_null())
        return std::optional<T>{};
    if (!check(*value))
        return std::unexpected(error(key, fmt::format("expected {}", expected)));
    return std::optional<T>(get(*value));
}

namespace {

bool is_text(const Json& value)
{
    return value.is_string();
}
std::string get_text(const Json& value)
{
    return value.get<std::string>();
}
bool is_boolean(const Json& value)
{
    return value.is_boolean();
}
bool get_boolean(const Json& value)
{
    return value.get<bool>();
}
std::int64_t get_integer(const Json& value)
{
    return value.get<std::int64_t>();
}

} // namespace

Arg<std::string> Arguments::text(std::string_view key) const
{
    return read<std::string>(key, "a string", is_text, get_text);
}

Arg<bool> Arguments::boolean(std::string_view key) const
{
    return read<bool>(key, "a boolean", is_boolean, get_boolean);
}

Arg<std::int64_t> Arguments::integer(std::string_view key) const
{
    return read<std::int64_t>(key, "an integer", is_integer, get_integer);
}

Arg<double> Arguments::number(std::string_view key) const
{
    return read<double>(key, "a number", [](const Json& value) { return value.is_number(); },
                        [](const Json& value) { return value.get<double>(); });
}

Arg<std::vector<std::string>> Arguments::texts(std::string_view key) const
{
    auto all_text = [](const Json& value) { return value.is_array() && std::ranges::all_of(value, is_text); };
    return read<std::vector<std::string>>(key, "a list of strings", all_text,
                                          [](const Json& value) { return value.get<std::vector<std::string>>(); });
}

Arg<Json> Arguments::object(std::string_view key) const
{
    return read<Json>(key, "an object", [](const Json& value) { return value.is_object(); },
                      [](const Json& value) { return value; });
}

Arg<Json> Arguments::value(std::string_view key) const
{
    return read<Json>(key, "a value", [](const Json&) { return true; }, [](const Json& value) { return value; });
}

Arg<std::optional<std::string>> Arguments::optional_text(std::string_view key) const
{
    return read_optional<std::string>(key, "a string", is_text, get_text);
}

Arg<std::optional<bool>> Arguments::optional_boolean(std::string_view key) const
{
    return read_optional<bool>(key, "a boolean", is_boolean, get_boolean);
}

Arg<std::optional<std::int64_t>> Arguments::optional_integer(std::string_view key) const
{
    return read_optional<std::int64_t>(key, "an integer", is_integer, get_integer);
}

} // namespace ov::command
