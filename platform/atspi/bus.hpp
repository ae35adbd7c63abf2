#pragma once

// The accessibility bus: the request that switches the desktop's accessibility
// support on, and the process's one connection to the bus on which toolkits
// publish their widget trees. Both are silent: a failure is only a missing answer.

#include "core/env/environment.hpp"
#include "platform/dbus/session_bus.hpp"

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace ov::platform::atspi {

// Every call over the accessibility connection waits at most this long, so an
// application that does not answer costs little.
inline constexpr auto kAtspiCallTimeout = std::chrono::milliseconds(200);

using AtspiConnection = std::shared_ptr<GDBusConnection>;

// Asks the session's accessibility launcher to switch support on; returns once
// the request is on its way, without waiting for an answer.
void enable_atspi(GDBusConnection* session_bus);
void enable_atspi();

// Where one connection attempt looks for the bus.
struct AtspiBusSources {
    ov::env::EnvLookup env = ov::env::process_environment();
    std::function<dbus::SessionBus()> session_bus = [] { return dbus::get_session_bus(); };
};

// One attempt: the address from AT_SPI_BUS_ADDRESS or from the launcher, the
// connection, and the registry's answer over it. None for every failure.
AtspiConnection open_atspi_connection(const AtspiBusSources& sources);

// Holds the outcome of the first attempt for good: later calls get the same
// connection, or none without any traffic, even when the bus appeared since.
class AtspiBusSlot {
public:
    explicit AtspiBusSlot(AtspiBusSources sources = {}) : sources_(std::move(sources)) {}

    AtspiConnection connect();

private:
    const AtspiBusSources sources_;
    std::mutex mutex_;
    bool tried_ = false;
    AtspiConnection connection_;
};

// The process-wide slot's connection.
AtspiConnection connect_atspi_bus();

} // namespace ov::platform::atspi
