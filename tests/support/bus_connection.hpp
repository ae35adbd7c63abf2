#pragma once

#include "core/base/owned.hpp"

#include <gio/gio.h>

#include <string>

namespace ov::test {

using BusConnection = Owned<GDBusConnection, g_object_unref>;

// A connection of its own to the message bus at `address`; null, with `error`
// set, when there is none.
BusConnection connect_bus(const std::string& address, GError** error);

} // namespace ov::test
