#pragma once

// The window layer's name for the process's one session-bus connection.

#include "platform/bus/session_bus.hpp"

namespace ov::webview {

using ov::platform::bus::call_session_bus;
using ov::platform::bus::get_session_bus;
using ov::platform::bus::kSessionBusCallTimeout;
using ov::platform::bus::SessionBus;

} // namespace ov::webview
