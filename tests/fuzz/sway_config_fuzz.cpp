// sway's configuration as GET_CONFIG gives it, checked for a binding of the
// user's own: the first line is the combination, the rest the configuration.

#include "hotkey/desktop/sway_config.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto end = input.find('\n');
    if (end == std::string_view::npos)
        return 0;
    (void)ov::hotkey::desktop::sway_config_binds(input.substr(end + 1), input.substr(0, end));
    return 0;
}
