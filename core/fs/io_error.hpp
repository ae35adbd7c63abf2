#pragma once

#include <string>
#include <system_error>

namespace ov::core {

// Errors of our own file helpers that have no errno.
enum class FsErrc {
    write_zero = 1, // a write accepted no byte
};

const std::error_category& fs_category();
std::error_code make_error_code(FsErrc e);

// The short, lower-case description of the kind of an I/O failure that our
// log lines carry ("permission denied", "no storage space", "entity not found").
std::string io_error_kind_text(std::error_code ec);

} // namespace ov::core

template <>
struct std::is_error_code_enum<ov::core::FsErrc> : std::true_type {};
