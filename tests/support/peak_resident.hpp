#pragma once

// The most this process has held resident so far, for tests that a reader
// refuses a huge input without building anything for it.

#include <sys/resource.h>

namespace ov::test {

inline long peak_resident_kib()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace ov::test
