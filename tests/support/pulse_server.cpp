#include "pulse_server.hpp"

#include "wait.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace ov::test {

namespace fs = std::filesystem;

namespace {

void write_script(const fs::path& file, const fs::path& socket)
{
    std::ofstream out(file);
    out << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket.string() << "\n"
        << "load-module module-null-sink sink_name=" << PulseServer::kSpeakerSink
        << " sink_properties=device.description=Speaker\n"
        << "load-module module-null-sink sink_name=" << PulseServer::kMicrophoneFeedSink
        << " sink_properties=device.description=Microphone-feed\n"
        // A remapped source is a real input, not a monitor that capture code would skip.
        << "load-module module-remap-source master=" << PulseServer::kMicrophoneFeedSink
        << ".monitor source_name=" << PulseServer::kMicrophoneSource
        << " source_properties=device.description=Virtual-microphone\n"
        << "set-default-sink " << PulseServer::kSpeakerSink << "\n"
        << "set-default-source " << PulseServer::kMicrophoneSource << "\n";
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

bool accepts_connections(const fs::path& socket)
{
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    return fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

} // namespace

PulseServer::PulseServer(const fs::path& dir, const Environment& base)
    : daemon_([&] {
          const fs::path runtime = dir / "pulse-runtime";
          fs::create_directories(runtime);
          fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
          const fs::path socket = runtime / "native";
          const fs::path script = dir / "pulse.pa";
          const fs::path log = dir / "pulseaudio.log";
          write_script(script, socket);
          server_ = "unix:" + socket.string();
          env_ = merged(base, {{"PULSE_RUNTIME_PATH", runtime.string()}, {"PULSE_SERVER", server_}});
          ChildProcess child({
              .argv = {"pulseaudio", "-n", "-F", script.string(), "--daemonize=no", "--exit-idle-time=-1",
                       "--use-pid-file=no", "--log-target=stderr", "--realtime=no", "--high-priority=no"},
              .env = env_,
              .log_file = log,
          });
          if (!wait_until([&] { return accepts_connections(socket) || !child.running(); }, kStartUpWait) ||
              !child.running())
              throw std::runtime_error("PulseAudio did not start:\n" + tail_of(log));
          return child;
      }())
{
}

ChildProcess PulseServer::play_into_microphone(const fs::path& sound_file) const
{
    return ChildProcess({
        .argv = {"paplay", "--device=" + std::string(kMicrophoneFeedSink), sound_file.string()},
        .env = env_,
    });
}

RunResult PulseServer::pactl(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, env_);
}

} // namespace ov::test
