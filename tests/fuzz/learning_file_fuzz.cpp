// The correction-learning file as found at start: read strictly, and what is
// read written again reads back the same.

#include "core/correction/learning.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ov::core::correction;
    const auto state = parse_learning_state(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!state)
        return 0;
    const auto again = parse_learning_state(serialize_learning_state(*state));
    if (!again || *again != *state)
        std::abort();
    return 0;
}
