#pragma once

#include "core/base/fd.hpp"

namespace ov::test {

using ov::Fd;

struct Pipe {
    Fd read;
    Fd write;
};

// A pipe whose ends are closed on exec; ChildProcess hands chosen ends on explicitly.
Pipe make_pipe();

} // namespace ov::test
