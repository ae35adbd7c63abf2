#pragma once

#include "child_process.hpp"
#include "environment.hpp"

#include <filesystem>
#include <string>

namespace ov::test {

// A private PulseAudio server with a null sink as the speaker and a virtual
// microphone: whatever is played into the "mic_feed" sink comes out of the
// "virtual_mic" source, which is the default source.
class PulseServer {
public:
    static constexpr const char* kSpeakerSink = "speaker";
    static constexpr const char* kMicrophoneSource = "virtual_mic";
    static constexpr const char* kMicrophoneFeedSink = "mic_feed";

    // `dir` holds the server's runtime folder and log; `base` is the environment the
    // server runs in (private HOME and session bus).
    PulseServer(const std::filesystem::path& dir, const Environment& base);

    const std::string& server() const { return server_; }   // "unix:<socket>"
    Environment environment() const { return {{"PULSE_SERVER", server_}}; }

    // Starts playing a sound file into the virtual microphone; the returned
    // process ends when the file has been played.
    ChildProcess play_into_microphone(const std::filesystem::path& sound_file) const;

    // The server's process, for a test that holds it still (SIGSTOP) to see who still asks it.
    pid_t pid() const { return daemon_.pid(); }

    // Runs pactl against this server.
    RunResult pactl(const std::vector<std::string>& args) const;

private:
    std::string server_;
    Environment env_;
    ChildProcess daemon_;
};

} // namespace ov::test
