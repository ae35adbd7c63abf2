#pragma once

// The GTK 3 text-field window of the accessibility tests
// (orvane-text-field-fixture), started on the rig's display with the
// accessibility bridge on, and steered line by line through a FIFO.

#include "child_process.hpp"
#include "environment.hpp"
#include "fd.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace ov::test {

class TextFieldFixture {
public:
    // Starts `program` with `args` (see the program's usage) and waits until its window is mapped.
    TextFieldFixture(const std::filesystem::path& program, const Environment& env, const std::filesystem::path& dir,
                     std::vector<std::string> args = {});

    pid_t pid() const { return process_.pid(); }

    // Sends one control line ("focus view", "text hello", "select 1 3") and waits until it ran.
    void send(const std::string& line);
    // The focused field's text, as the fixture reads it (one line).
    std::string text();

private:
    std::vector<std::string> lines() const;

    std::filesystem::path log_;
    std::filesystem::path control_;
    Fd control_fd_;
    ChildProcess process_;
};

} // namespace ov::test
