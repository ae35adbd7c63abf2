#include "fake_data_control.hpp"

#include "ext-data-control-v1-server-protocol.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace ov::test {

namespace {

// Each object's resource carries it as user data; the manager's carries the server.
struct Source {
    FakeDataControlCompositor::Server* server;
    wl_resource* resource;
    std::vector<std::string> types;
};

struct Offer {
    FakeDataControlCompositor::Server* server;
    wl_resource* resource;
    Source* source; // nulled when the source goes
};

struct Device {
    FakeDataControlCompositor::Server* server;
    wl_resource* resource;
};

} // namespace

struct FakeDataControlCompositor::Server {
    wl_display* display = nullptr;
    bool stopping = false;
    std::vector<Fd> unserved;
    const std::atomic<bool>* hold_transfers = nullptr;
    std::vector<Fd> held; // transfers never answered
    std::list<Source> sources;
    std::list<Offer> offers;
    std::list<Device> devices;
    Source* clipboard = nullptr;
    Source* primary = nullptr;
    // The loop's fd sources, which destroying the display does not free.
    std::vector<wl_event_source*> event_sources;

    ~Server()
    {
        if (display) {
            for (auto* source : event_sources)
                wl_event_source_remove(source);
            wl_display_destroy_clients(display);
            wl_display_destroy(display);
        }
    }

    void announce(const Device& device, Source* source, bool is_primary)
    {
        wl_resource* offer_resource = nullptr;
        if (source) {
            wl_client* client = wl_resource_get_client(device.resource);
            offer_resource = wl_resource_create(client, &ext_data_control_offer_v1_interface,
                                                wl_resource_get_version(device.resource), 0);
            auto& offer = offers.emplace_back(Offer{this, offer_resource, source});
            wl_resource_set_implementation(offer_resource, &kOffer, &offer, [](wl_resource* resource) {
                auto* offer = static_cast<Offer*>(wl_resource_get_user_data(resource));
                offer->server->offers.remove_if([&](const Offer& o) { return &o == offer; });
            });
            ext_data_control_device_v1_send_data_offer(device.resource, offer_resource);
            for (const auto& type : source->types)
                ext_data_control_offer_v1_send_offer(offer_resource, type.c_str());
        }
        if (is_primary)
            ext_data_control_device_v1_send_primary_selection(device.resource, offer_resource);
        else
            ext_data_control_device_v1_send_selection(device.resource, offer_resource);
    }

    void take(Source*& slot, Source* source, bool is_primary)
    {
        if (slot == source)
            return;
        if (slot)
            ext_data_control_source_v1_send_cancelled(slot->resource);
        slot = source;
        for (const auto& device : devices)
            announce(device, slot, is_primary);
    }

    void forget(Source* source)
    {
        for (auto& offer : offers)
            if (offer.source == source)
                offer.source = nullptr;
        // The source is going: nothing may be sent to it any more.
        if (clipboard == source)
            clear(clipboard, false);
        if (primary == source)
            clear(primary, true);
    }

    void clear(Source*& slot, bool is_primary)
    {
        slot = nullptr;
        for (const auto& device : devices)
            announce(device, nullptr, is_primary);
    }

    static const struct ext_data_control_offer_v1_interface kOffer;
    static const struct ext_data_control_source_v1_interface kSource;
    static const struct ext_data_control_device_v1_interface kDevice;
    static const struct ext_data_control_manager_v1_interface kManager;
    static const struct wl_seat_interface kSeat;
};

namespace {

using Server = FakeDataControlCompositor::Server;

void destroy_resource(wl_client*, wl_resource* resource)
{
    wl_resource_destroy(resource);
}

Source* source_of(wl_resource* resource)
{
    return resource ? static_cast<Source*>(wl_resource_get_user_data(resource)) : nullptr;
}

Device* device_of(wl_resource* resource)
{
    return static_cast<Device*>(wl_resource_get_user_data(resource));
}

} // namespace

const struct ext_data_control_offer_v1_interface Server::kOffer {
    .receive =
        [](wl_client*, wl_resource* resource, const char* type, int32_t fd) {
            auto* offer = static_cast<Offer*>(wl_resource_get_user_data(resource));
            if (offer->server->hold_transfers && offer->server->hold_transfers->load()) {
                offer->server->held.emplace_back(fd);
                return;
            }
            if (offer->source)
                ext_data_control_source_v1_send_send(offer->source->resource, type, fd);
            ::close(fd);
        },
    .destroy = destroy_resource,
};

const struct ext_data_control_source_v1_interface Server::kSource {
    .offer = [](wl_client*, wl_resource* resource, const char* type) { source_of(resource)->types.emplace_back(type); },
    .destroy = destroy_resource,
};

const struct ext_data_control_device_v1_interface Server::kDevice {
    .set_selection =
        [](wl_client*, wl_resource* resource, wl_resource* source) {
            auto* server = device_of(resource)->server;
            server->take(server->clipboard, source_of(source), false);
        },
    .destroy = destroy_resource, .set_primary_selection = [](wl_client*, wl_resource* resource, wl_resource* source) {
        auto* server = device_of(resource)->server;
        server->take(server->primary, source_of(source), true);
    },
};

const struct ext_data_control_manager_v1_interface Server::kManager {
    .create_data_source =
        [](wl_client* client, wl_resource* manager, uint32_t id) {
            auto* server = static_cast<Server*>(wl_resource_get_user_data(manager));
            wl_resource* resource =
                wl_resource_create(client, &ext_data_control_source_v1_interface, wl_resource_get_version(manager), id);
            auto& source = server->sources.emplace_back(Source{server, resource, {}});
            wl_resource_set_implementation(resource, &kSource, &source, [](wl_resource* gone) {
                auto* source = source_of(gone);
                auto* server = source->server;
                server->forget(source);
                server->sources.remove_if([&](const Source& s) { return &s == source; });
            });
        },
    .get_data_device =
        [](wl_client* client, wl_resource* manager, uint32_t id, wl_resource*) {
            auto* server = static_cast<Server*>(wl_resource_get_user_data(manager));
            wl_resource* resource =
                wl_resource_create(client, &ext_data_control_device_v1_interface, wl_resource_get_version(manager), id);
            auto& device = server->devices.emplace_back(Device{server, resource});
            wl_resource_set_implementation(resource, &kDevice, &device, [](wl_resource* gone) {
                auto* device = device_of(gone);
                device->server->devices.remove_if([&](const Device& d) { return &d == device; });
            });
            server->announce(device, server->clipboard, false);
            server->announce(device, server->primary, true);
        },
    .destroy = destroy_resource,
};

const struct wl_seat_interface Server::kSeat {
    .get_pointer = [](wl_client*, wl_resource*, uint32_t) {}, .get_keyboard = [](wl_client*, wl_resource*, uint32_t) {},
    .get_touch = [](wl_client*, wl_resource*, uint32_t) {}, .release = destroy_resource,
};

namespace {

Fd listen_at(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0)
        throw std::system_error(errno, std::generic_category(), "listen on " + path);
    return fd;
}

} // namespace

FakeDataControlCompositor::FakeDataControlCompositor(const std::filesystem::path& dir, Options options)
    : socket_((dir / "fake-wayland-0").string()),
      listener_(listen_at(socket_)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      server_(std::make_unique<Server>())
{
    server_->display = wl_display_create();
    server_->hold_transfers = &hold_transfers_;
    if (options.seat)
        wl_global_create(server_->display, &wl_seat_interface, 1, nullptr,
                         [](wl_client* client, void*, uint32_t version, uint32_t id) {
                             wl_resource* seat = wl_resource_create(client, &wl_seat_interface, int(version), id);
                             wl_resource_set_implementation(seat, &Server::kSeat, nullptr, nullptr);
                         });
    if (options.data_control)
        wl_global_create(server_->display, &ext_data_control_manager_v1_interface, 1, server_.get(),
                         [](wl_client* client, void* server, uint32_t version, uint32_t id) {
                             wl_resource* manager =
                                 wl_resource_create(client, &ext_data_control_manager_v1_interface, int(version), id);
                             wl_resource_set_implementation(manager, &Server::kManager, server, nullptr);
                         });

    wl_event_loop* loop = wl_display_get_event_loop(server_->display);
    server_->event_sources.push_back(wl_event_loop_add_fd(
        loop, listener_.get(), WL_EVENT_READABLE,
        [](int fd, uint32_t, void* data) {
            auto& self = *static_cast<FakeDataControlCompositor*>(data);
            for (;;) {
                Fd client(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
                if (!client)
                    return 0;
                self.connections_.fetch_add(1);
                // Only this thread changes the counts once the test has set them.
                if (self.served_first_.load() > 0) {
                    self.served_first_.fetch_sub(1);
                    wl_client_create(self.server_->display, client.release());
                } else if (self.unserved_.load() > 0) {
                    self.unserved_.fetch_sub(1);
                    self.server_->unserved.push_back(std::move(client));
                } else
                    wl_client_create(self.server_->display, client.release());
            }
        },
        this));
    server_->event_sources.push_back(wl_event_loop_add_fd(
        loop, wake_.get(), WL_EVENT_READABLE,
        [](int, uint32_t, void* data) {
            static_cast<Server*>(data)->stopping = true;
            return 0;
        },
        server_.get()));

    thread_ = core::async::NamedThread("fake-compositor", [this, loop] {
        while (!server_->stopping) {
            wl_display_flush_clients(server_->display);
            wl_event_loop_dispatch(loop, -1);
        }
    });
}

FakeDataControlCompositor::~FakeDataControlCompositor()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
    server_.reset();
    ::unlink(socket_.c_str());
}

} // namespace ov::test
