#pragma once

#include "child_process.hpp"
#include "environment.hpp"

#include <filesystem>
#include <string>

namespace ov::test {

// A virtual X server on a display number it picks itself, 1920x1080x24,
// with XKEYBOARD, XTEST, XFIXES, SHAPE and XInput.
class Xvfb {
public:
    explicit Xvfb(const std::filesystem::path& log_dir);

    const std::string& display() const { return display_; }   // ":N"
    pid_t pid() const { return server_.pid(); }
    Environment environment() const { return {{"DISPLAY", display_}}; }

private:
    std::string display_;
    ChildProcess server_;
};

} // namespace ov::test
