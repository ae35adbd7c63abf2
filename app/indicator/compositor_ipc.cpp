#include "app/indicator/compositor_ipc.hpp"

#include "platform/compositor/hyprland.hpp"
#include "platform/compositor/i3_ipc.hpp"

namespace ov::app::indicator::ipc {

namespace {

using namespace std::chrono_literals;
namespace compositor = ov::platform::compositor;

// Every blocking step of a request waits this long at most.
constexpr compositor::SocketLimits kLimits{.send = 800ms, .receive = 800ms};

class HyprlandStream final : public EventStream {
public:
    explicit HyprlandStream(compositor::HyprlandEvents events) : events_(std::move(events)) {}

    std::optional<std::string> next(std::stop_token stop) override
    {
        const std::stop_callback interrupt(stop, [this] { events_.interrupt(); });
        if (stop.stop_requested())
            return std::nullopt;
        auto line = events_.next_line();
        if (!line)
            return std::nullopt;
        return std::move(*line);
    }

private:
    compositor::HyprlandEvents events_;
};

class SwayStream final : public EventStream {
public:
    explicit SwayStream(compositor::SwayEvents events) : events_(std::move(events)) {}

    std::optional<std::string> next(std::stop_token stop) override
    {
        const std::stop_callback interrupt(stop, [this] { events_.interrupt(); });
        if (stop.stop_requested())
            return std::nullopt;
        auto message = events_.next();
        if (!message)
            return std::nullopt;
        return std::move(message->payload);
    }

private:
    compositor::SwayEvents events_;
};

} // namespace

std::expected<std::string, std::string> hyprland_request(const std::filesystem::path& socket, std::string_view request)
{
    auto reply = compositor::hyprland_request(socket, request, kLimits);
    if (!reply)
        return std::unexpected(std::move(reply.error().text));
    return std::move(*reply);
}

std::expected<void, std::string> sway_run_command(const std::filesystem::path& socket, std::string_view command)
{
    auto done = compositor::sway_run_command(socket, command, kLimits);
    if (!done)
        return std::unexpected(std::move(done.error().text));
    return {};
}

std::unique_ptr<EventStream> open_hyprland_events(const std::filesystem::path& event_socket)
{
    auto events = compositor::HyprlandEvents::connect(event_socket);
    if (!events)
        return nullptr;
    return std::make_unique<HyprlandStream>(std::move(*events));
}

std::unique_ptr<EventStream> subscribe_sway_workspace_events(const std::filesystem::path& socket)
{
    auto events = compositor::SwayEvents::subscribe(socket, R"(["workspace"])", kLimits);
    if (!events)
        return nullptr;
    return std::make_unique<SwayStream>(std::move(*events));
}

} // namespace ov::app::indicator::ipc
