// g++ instruments each basic block with a call to __sanitizer_cov_trace_pc,
// which libFuzzer no longer serves; it reads inline 8-bit counters instead.
// Each call bumps the counter its caller's address hashes to, and the table
// is handed to libFuzzer before main. The comparison callbacks g++ emits for
// trace-cmp are libFuzzer's own.

#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);

namespace {

constexpr std::size_t kCounters = std::size_t{1} << 18;
std::uint8_t counters[kCounters];

__attribute__((constructor(101), no_sanitize_coverage)) void hand_counters_to_libfuzzer()
{
    __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
}

} // namespace

extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc()
{
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    ++counters[(pc ^ (pc >> 18)) % kCounters];
}

// g++ also reports comparisons of floating-point values, which libFuzzer has
// no use for.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
