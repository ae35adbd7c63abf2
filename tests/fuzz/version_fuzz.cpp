// Version texts of the release feed and the signatures: read, written back,
// and ordered consistently.

#include "webview/updater/version.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ov::webview::updater;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\n');
    const auto a = parse_version(input.substr(0, split));
    if (!a)
        return 0;
    const auto again = parse_version(a->to_string());
    if (!again || compare_with_build(*a, *again) != 0)
        std::abort();
    if (split == std::string_view::npos)
        return 0;
    const auto b = parse_version(input.substr(split + 1));
    if (b && (compare_precedence(*a, *b) < 0) != (compare_precedence(*b, *a) > 0))
        std::abort();
    return 0;
}
