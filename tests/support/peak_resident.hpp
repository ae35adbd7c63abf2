#pragma once

// The most this process has held so far, for tests that a reader refuses a
// huge input without building anything for it.
//
// Under AddressSanitizer freed memory stays resident in the sanitizer's
// quarantine, so the resident peak grows with every transient buffer and says
// nothing of what a reader kept; there the figure is the peak of the heap's
// bytes allocated and not yet freed, followed from the first call on.

#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#include <atomic>
#include <cstddef>

extern "C" {
std::size_t __sanitizer_get_current_allocated_bytes();
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
}
#endif

namespace ov::test {

#if defined(__SANITIZE_ADDRESS__)
namespace peak_heap {

inline std::atomic<std::size_t> peak_bytes{0};

inline void on_malloc(const volatile void*, std::size_t)
{
    const std::size_t now = __sanitizer_get_current_allocated_bytes();
    std::size_t seen = peak_bytes.load(std::memory_order_relaxed);
    while (now > seen && !peak_bytes.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

inline void on_free(const volatile void*) {}

} // namespace peak_heap

inline long peak_resident_kib()
{
    static const bool installed = [] {
        peak_heap::on_malloc(nullptr, 0);
        return __sanitizer_install_malloc_and_free_hooks(peak_heap::on_malloc, peak_heap::on_free) != 0;
    }();
    (void)installed;
    peak_heap::on_malloc(nullptr, 0);
    return static_cast<long>(peak_heap::peak_bytes.load() / 1024);
}
#else
inline long peak_resident_kib()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
#endif

} // namespace ov::test
