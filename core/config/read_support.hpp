#pragma once
// Vocabulary shared by the settings readers.

#include "core/config/user_config.hpp"

#include <expected>
#include <string>
#include <vector>

namespace ov::core {

// A value of a type that its key does not accept; the key keeps its old value.
struct ReadFailure {};

template <class T>
using ReadResult = std::expected<T, ReadFailure>;

// Warning lines, each ending with its code, for the caller to log.
using ReadWarnings = std::vector<std::string>;

} // namespace ov::core
