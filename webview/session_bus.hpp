#pragma once

// The window layer's name for the process's one session-bus connection.

#include "platform/dbus/session_bus.hpp"

namespace ov::webview {

using ov::platform::dbus::call_session_bus;
using ov::platform::dbus::get_session_bus;
using ov::platform::dbus::kSessionBusCallTimeout;
using ov::platform::dbus::SessionBus;

} // namespace ov::webview
