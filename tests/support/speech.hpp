#pragma once

#include <filesystem>
#include <string>

namespace ov::test {

// Speaks `text` with espeak-ng into a 16 kHz mono 16-bit WAV file at `out`.
void make_speech_wav(const std::string& text, const std::filesystem::path& out);

} // namespace ov::test
