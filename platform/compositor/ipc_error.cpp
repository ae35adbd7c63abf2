/*
 * Turns an errno value into an IpcError carrying the system's message text.
 */
#include "platform/compositor/ipc_error.hpp"

#include <system_error>

namespace ov::platform::compositor {

IpcError system_error(IpcErrorKind kind, int code)
{
    return IpcError{kind, std::system_category().message(code), code};
}

} // namespace ov::platform::compositor
