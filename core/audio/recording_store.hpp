#pragma once

// Saved recordings: one WAV file per take, named by its identifier
// "rec_<start ms>_<12 hex>", in the recordings folder. Nothing here returns an
// error: failures are logged and show as an empty result.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov::core::audio {

inline constexpr std::size_t kWavHeaderBytes = 44;

// A new identifier for a take that started at `start_ms` (wall clock).
std::string recording_file_name(double start_ms);

// 16 kHz mono 16-bit PCM as a canonical WAV file.
std::vector<std::uint8_t> encode_wav(std::span<const std::uint8_t> pcm);

// The file of a valid identifier, directly inside `folder`; nothing for any other text.
std::optional<std::filesystem::path> saved_recording_path(const std::filesystem::path& folder, std::string_view id);

std::optional<std::vector<std::uint8_t>> read_saved_recording(const std::filesystem::path& folder,
                                                              std::string_view id);
void delete_saved_recording(const std::filesystem::path& file);
// Removes every "*.wav" in `folder` whose stem is not in `keep` (all of them when it is empty).
void prune_saved_recordings(const std::filesystem::path& folder, const std::vector<std::string>& keep);

// Writes the take as `id`.wav: missing folders are created with mode 0700,
// the file is written at 0600 beside its final name and renamed over it, so a
// crash never leaves a truncated recording behind.
std::expected<std::filesystem::path, std::string> write_saved_recording(const std::filesystem::path& folder,
                                                                         std::string_view id,
                                                                         std::span<const std::uint8_t> pcm);

} // namespace ov::core::audio
