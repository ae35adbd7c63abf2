/*
 * Starts the text-field program and steers it through a FIFO, reading its answers back from the
 * log file that holds its output. The constructor waits for the "ready" line; after that each
 * command is written as one line and counts as run once a matching "done" line shows up in the
 * log.
 */
#include "text_field_fixture.hpp"

#include "wait.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace ov::test {
namespace {

std::filesystem::path make_fifo(const std::filesystem::path& dir)
{
    const auto path = dir / "text-field-control";
    // mkfifo fails on an existing path, so one left by an earlier fixture in the same folder has
    // to go.
    std::filesystem::remove(path);
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make " + path.string());
    return path;
}

ChildProcess start(const std::filesystem::path& program, const Environment& env, const std::filesystem::path& log,
                   const std::filesystem::path& control, std::vector<std::string> args)
{
    std::vector<std::string> argv{program.string(), "--control", control.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess({.argv = std::move(argv), .env = env, .log_file = log});
}

} // namespace

TextFieldFixture::TextFieldFixture(const std::filesystem::path& program, const Environment& env,
                                   const std::filesystem::path& dir, std::vector<std::string> args)
    : log_(dir / "text-field-fixture.log"),
      control_(make_fifo(dir)),
      // Read and write, so that opening does not wait for the other end.
      control_fd_(::open(control_.c_str(), O_RDWR | O_CLOEXEC)),
      process_(start(program, env, log_, control_, std::move(args)))
{
    const auto has_ready = [&] {
        const auto all = lines();
        return std::find(all.begin(), all.end(), "ready") != all.end();
    };
    // The wait also ends when the process exits, hence the second look for "ready".
    if (!wait_until([&] { return has_ready() || !process_.running(); }, kStartUpWait) || !has_ready())
        throw std::runtime_error("the text-field fixture did not come up:\n" + tail_of(log_));
}

std::vector<std::string> TextFieldFixture::lines() const
{
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void TextFieldFixture::send(const std::string& line)
{
    const auto done = "done " + line;
    const auto earlier = lines();
    // The log keeps the answers to earlier commands. If "show" was sent twice before, the count is
    // 2 and only a third "done show" ends the wait.
    const auto before = std::count(earlier.begin(), earlier.end(), done);
    const std::string bytes = line + "\n";
    if (::write(control_fd_.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot write to the text-field fixture");
    const bool ran = wait_until([&] {
        const auto all = lines();
        return std::count(all.begin(), all.end(), done) > before;
    });
    if (!ran)
        throw std::runtime_error("the text-field fixture did not run \"" + line + "\":\n" + tail_of(log_));
}

std::string TextFieldFixture::text()
{
    send("show");
    // The program prints "shown" before "done", so the answer is in the log by now. The search
    // runs from the end to get the newest one, and substr(6) cuts off "shown ".
    const auto all = lines();
    const auto shown =
        std::find_if(all.rbegin(), all.rend(), [](const std::string& line) { return line.starts_with("shown "); });
    return shown == all.rend() ? std::string() : shown->substr(6);
}

} // namespace ov::test
