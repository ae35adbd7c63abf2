#pragma once

// The fallback file of the saved sign-in, used while the keyring cannot serve:
// one compact JSON object from storage key to session text, or to null after a
// sign-out under that key. Private to the user; written whole, atomically.

#include "backend/secret_store.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ov::backend {

inline constexpr std::string_view kFallbackFileName = "supabase-session-v1.json";

// Ordered by key, byte-wise; no text means signed out under that key.
using FallbackMap = std::map<std::string, std::optional<std::string>>;

// Where a file that cannot be read is kept before it is replaced or deleted.
inline constexpr std::string_view kDamagedSuffix = ".corrupted.json";

// Nothing when the bytes are not a JSON object (logged unless `quiet`).
// Members that are neither text nor null are left out.
std::optional<FallbackMap> parse_fallback_file(std::string_view bytes, bool quiet = false);
// No white space, members in key order, non-ASCII unescaped; "{}" when empty.
std::string serialize_fallback_file(const FallbackMap& map);

// Nothing when the file is missing (silently), unreadable or corrupt (logged).
std::optional<FallbackMap> read_fallback_file(const std::filesystem::path& path);
// Refuses a target that is a symlink or another user's file; a present file
// that cannot be read is first moved aside (see kDamagedSuffix), and is not
// replaced when that fails. Logs its failure.
bool write_fallback_file(const std::filesystem::path& path, const FallbackMap& map);

// Moves every entry into the keyring, reads each back, then deletes the file;
// a file that cannot be parsed is moved aside instead. True when the file no
// longer needs to be used.
bool migrate_fallback_to_keyring(const std::filesystem::path& path, SecretStore& secrets);

} // namespace ov::backend
