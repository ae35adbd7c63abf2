/*
 * Has espeak-ng speak the text into an intermediate WAV beside the output, which sox then converts
 * to the wanted rate and sample format.
 */
#include "speech.hpp"

#include "child_process.hpp"

#include <stdexcept>

namespace ov::test {

void make_speech_wav(const std::string& text, const std::filesystem::path& out)
{
    const auto raw = std::filesystem::path(out).replace_extension(".espeak.wav");
    auto spoken = run_program({"espeak-ng", "-w", raw.string(), text});
    if (spoken.exit_code != 0)
        throw std::runtime_error("espeak-ng failed: " + spoken.output);
    auto converted =
        run_program({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", out.string()});
    // Removed before the exit code is checked, so a failed conversion does not leave it behind.
    std::filesystem::remove(raw);
    if (converted.exit_code != 0)
        throw std::runtime_error("sox failed: " + converted.output);
}

} // namespace ov::test
