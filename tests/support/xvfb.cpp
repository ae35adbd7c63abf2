#include "xvfb.hpp"

#include "wait.hpp"

#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace ov::test {

namespace {

ChildProcess start_server(const std::filesystem::path& log_dir, int displayfd)
{
    return ChildProcess({
        .argv = {"Xvfb", "-displayfd", std::to_string(displayfd), "-screen", "0", "1920x1080x24", "-nolisten",
                 "tcp", "-noreset"},
        .log_file = log_dir / "xvfb.log",
        .inherit_fds = {displayfd},
    });
}

// Xvfb writes its display number to the descriptor once it accepts connections.
std::string read_display(int fd, const std::filesystem::path& log)
{
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + kStartUpWait;
    while (number.empty() || number.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        if (left <= 0ms || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            throw std::runtime_error("Xvfb did not report a display:\n" + tail_of(log));
        char c;
        if (::read(fd, &c, 1) != 1)
            throw std::runtime_error("Xvfb exited before it was ready:\n" + tail_of(log));
        number += c;
    }
    number.pop_back();
    return ":" + number;
}

} // namespace

Xvfb::Xvfb(const std::filesystem::path& log_dir)
    : server_([&] {
          Pipe pipe = make_pipe();
          auto child = start_server(log_dir, pipe.write.get());
          pipe.write.reset();
          display_ = read_display(pipe.read.get(), log_dir / "xvfb.log");
          return child;
      }())
{
}

} // namespace ov::test
