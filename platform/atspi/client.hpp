#pragma once

// The AT-SPI questions the text-field search and its accessor ask, each one
// blocking method call over the accessibility connection, answered as plain
// values. Child and parent references that lead to another application or to
// the null object are dropped, so a walk stays inside one application.

#include "core/base/owned.hpp"
#include "platform/atspi/bus.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace ov::platform::atspi {

// An accessible object: the application's unique name and the object path.
struct AccessibleRef {
    std::string bus_name;
    std::string path;

    bool operator==(const AccessibleRef&) const = default;
};

inline constexpr const char* kNullObjectPath = "/org/a11y/atspi/null";

// AT-SPI's numbering.
inline constexpr std::uint32_t kStateActive = 1;
inline constexpr std::uint32_t kStateFocused = 12;
inline constexpr std::uint32_t kRoleInvalid = 0;
inline constexpr std::uint32_t kRoleAlert = 2;
inline constexpr std::uint32_t kRoleDialog = 16;
inline constexpr std::uint32_t kRoleFrame = 23;
inline constexpr std::uint32_t kRolePasswordText = 40;
inline constexpr std::uint32_t kRoleWindow = 69;

class AtspiClient {
public:
    virtual ~AtspiClient() = default;

    // The registry's children: the accessible applications, unfiltered.
    virtual std::optional<std::vector<AccessibleRef>> atspi_get_root() = 0;
    virtual std::optional<std::uint32_t> atspi_get_bus_name_pid(const std::string& bus_name) = 0;
    virtual std::optional<std::vector<std::string>> atspi_get_children(const std::string& bus_name,
                                                                       const std::string& path) = 0;
    virtual bool atspi_get_state(const std::string& bus_name, const std::string& path, std::uint32_t state) = 0;
    virtual std::optional<std::uint32_t> atspi_get_role(const std::string& bus_name, const std::string& path) = 0;
    virtual std::optional<std::string> atspi_get_parent(const std::string& bus_name, const std::string& path) = 0;
    // Whether the object has the Text interface.
    virtual bool atspi_get_interfaces(const std::string& bus_name, const std::string& path) = 0;
    virtual std::optional<std::int32_t> atspi_get_character_count(const std::string& bus_name,
                                                                  const std::string& path) = 0;
    virtual std::optional<std::string> atspi_get_text(const std::string& bus_name, const std::string& path,
                                                      std::int32_t start, std::int32_t end) = 0;
    virtual std::optional<std::int32_t> atspi_get_caret_offset(const std::string& bus_name,
                                                               const std::string& path) = 0;
    virtual std::optional<std::int32_t> atspi_get_n_selections(const std::string& bus_name,
                                                               const std::string& path) = 0;
    virtual std::optional<std::pair<std::int32_t, std::int32_t>>
    atspi_get_selection(const std::string& bus_name, const std::string& path, std::int32_t selection) = 0;
};

// The path of `reference` when it belongs to `bus_name` and is not the null object.
std::optional<std::string> same_app_path(const std::string& bus_name, const AccessibleRef& reference);

// A connection, the longest any one call over it may wait, and what ends the
// call at once.
struct AtspiLink {
    GDBusConnection* connection = nullptr;
    std::chrono::milliseconds timeout = kAtspiCallTimeout;
    GCancellable* cancellable = nullptr;
};

class AtspiBusClient final : public AtspiClient {
public:
    // Once `stop` is requested, a call under way returns at once and every
    // later one fails without being sent, as when the application never answers.
    explicit AtspiBusClient(AtspiConnection connection, std::chrono::milliseconds call_timeout = kAtspiCallTimeout,
                            std::stop_token stop = {});

    std::optional<std::vector<AccessibleRef>> atspi_get_root() override;
    std::optional<std::uint32_t> atspi_get_bus_name_pid(const std::string& bus_name) override;
    std::optional<std::vector<std::string>> atspi_get_children(const std::string& bus_name,
                                                               const std::string& path) override;
    bool atspi_get_state(const std::string& bus_name, const std::string& path, std::uint32_t state) override;
    std::optional<std::uint32_t> atspi_get_role(const std::string& bus_name, const std::string& path) override;
    std::optional<std::string> atspi_get_parent(const std::string& bus_name, const std::string& path) override;
    bool atspi_get_interfaces(const std::string& bus_name, const std::string& path) override;
    std::optional<std::int32_t> atspi_get_character_count(const std::string& bus_name,
                                                          const std::string& path) override;
    std::optional<std::string> atspi_get_text(const std::string& bus_name, const std::string& path, std::int32_t start,
                                              std::int32_t end) override;
    std::optional<std::int32_t> atspi_get_caret_offset(const std::string& bus_name, const std::string& path) override;
    std::optional<std::int32_t> atspi_get_n_selections(const std::string& bus_name, const std::string& path) override;
    std::optional<std::pair<std::int32_t, std::int32_t>>
    atspi_get_selection(const std::string& bus_name, const std::string& path, std::int32_t selection) override;

private:
    AtspiLink link() const { return {connection_.get(), call_timeout_, cancellable_.get()}; }

    AtspiConnection connection_;
    std::chrono::milliseconds call_timeout_;
    Owned<GCancellable, g_object_unref> cancellable_;
    std::optional<std::stop_callback<std::function<void()>>> on_stop_; // ends before the cancellable goes
};

} // namespace ov::platform::atspi
