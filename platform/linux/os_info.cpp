#include "platform/linux/os_info.hpp"

#include "core/text/utf8.hpp"

#include <sys/utsname.h>

namespace ov::platform {

std::string kernel_release()
{
    utsname name{};
    if (::uname(&name) != 0)
        return {};
    return ov::text::to_valid_utf8(name.release);
}

} // namespace ov::platform
