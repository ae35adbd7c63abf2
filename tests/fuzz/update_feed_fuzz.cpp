// The release feed as the update check downloads it.

#include "webview/updater/feed.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)ov::webview::updater::parse_feed(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
