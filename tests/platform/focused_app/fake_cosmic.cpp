#include "fake_cosmic.hpp"

#include "cosmic-toplevel-info-unstable-v1-server-protocol.h"
#include "ext-foreign-toplevel-list-v1-server-protocol.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-server.h>

#include <stdexcept>

namespace ov::test {

struct FakeCosmicCompositor::Server {
    Options options;
    std::atomic<std::uint32_t> bound_info_version{0};
    std::atomic<int> requests{0};
    wl_display* display = nullptr;
    wl_interface info_interface{}; // the generated one, advertised at the scripted version
    bool stopping = false;
    // The loop's wake-up source, which destroying the display does not free.
    wl_event_source* wake_source = nullptr;

    ~Server()
    {
        if (display) {
            if (wake_source)
                wl_event_source_remove(wake_source);
            wl_display_destroy_clients(display);
            wl_display_destroy(display);
        }
    }
};

namespace {

using Server = FakeCosmicCompositor::Server;

void destroy_resource(wl_client*, wl_resource* resource)
{
    wl_resource_destroy(resource);
}

const struct ext_foreign_toplevel_handle_v1_interface kForeignHandle {
    .destroy = destroy_resource
};
const struct zcosmic_toplevel_handle_v1_interface kCosmicHandle {
    .destroy = destroy_resource
};
const struct ext_foreign_toplevel_list_v1_interface kList {
    .stop = [](wl_client*, wl_resource*) {}, .destroy = destroy_resource
};

const struct zcosmic_toplevel_info_v1_interface kInfo {
    .stop = [](wl_client*, wl_resource*) {},
    .get_cosmic_toplevel = [](wl_client* client, wl_resource* info, std::uint32_t id, wl_resource* foreign) {
        auto& server = *static_cast<Server*>(wl_resource_get_user_data(info));
        server.requests.fetch_add(1);
        wl_resource* handle =
            wl_resource_create(client, &zcosmic_toplevel_handle_v1_interface, wl_resource_get_version(info), id);
        wl_resource_set_implementation(handle, &kCosmicHandle, nullptr, nullptr);
        const auto& toplevel = *static_cast<const FakeCosmicCompositor::Toplevel*>(wl_resource_get_user_data(foreign));
        wl_array states;
        wl_array_init(&states);
        *static_cast<std::uint32_t*>(wl_array_add(&states, sizeof(std::uint32_t))) =
            ZCOSMIC_TOPLEVEL_HANDLE_V1_STATE_MAXIMIZED;
        if (toplevel.activated)
            *static_cast<std::uint32_t*>(wl_array_add(&states, sizeof(std::uint32_t))) =
                ZCOSMIC_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
        zcosmic_toplevel_handle_v1_send_state(handle, &states);
        wl_array_release(&states);
        zcosmic_toplevel_handle_v1_send_done(handle);
        if (toplevel.closed)
            zcosmic_toplevel_handle_v1_send_closed(handle);
    },
};

} // namespace

FakeCosmicCompositor::FakeCosmicCompositor(std::string name, Options options)
    : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      server_(std::make_unique<Server>())
{
    server_->options = std::move(options);
    server_->display = wl_display_create();
    if (wl_display_add_socket(server_->display, name.c_str()) != 0)
        throw std::runtime_error("no Wayland socket named " + name);

    if (server_->options.info_version > 0) {
        server_->info_interface = zcosmic_toplevel_info_v1_interface;
        server_->info_interface.version = static_cast<int>(server_->options.info_version);
        wl_global_create(server_->display, &server_->info_interface, server_->info_interface.version, server_.get(),
                         [](wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
                             auto& server = *static_cast<Server*>(data);
                             server.bound_info_version.store(version);
                             wl_resource* info = wl_resource_create(client, &zcosmic_toplevel_info_v1_interface,
                                                                    static_cast<int>(version), id);
                             wl_resource_set_implementation(info, &kInfo, &server, nullptr);
                         });
    }
    if (server_->options.toplevel_list)
        wl_global_create(server_->display, &ext_foreign_toplevel_list_v1_interface, 1, server_.get(),
                         [](wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
                             auto& server = *static_cast<Server*>(data);
                             wl_resource* list = wl_resource_create(client, &ext_foreign_toplevel_list_v1_interface,
                                                                    static_cast<int>(version), id);
                             wl_resource_set_implementation(list, &kList, &server, nullptr);
                             for (auto& toplevel : server.options.toplevels) {
                                 wl_resource* handle =
                                     wl_resource_create(client, &ext_foreign_toplevel_handle_v1_interface, 1, 0);
                                 wl_resource_set_implementation(handle, &kForeignHandle, &toplevel, nullptr);
                                 ext_foreign_toplevel_list_v1_send_toplevel(list, handle);
                                 ext_foreign_toplevel_handle_v1_send_app_id(handle, toplevel.app_id.c_str());
                                 ext_foreign_toplevel_handle_v1_send_title(handle, toplevel.title.c_str());
                                 ext_foreign_toplevel_handle_v1_send_done(handle);
                             }
                         });

    wl_event_loop* loop = wl_display_get_event_loop(server_->display);
    server_->wake_source = wl_event_loop_add_fd(
        loop, wake_.get(), WL_EVENT_READABLE,
        [](int, std::uint32_t, void* data) {
            static_cast<Server*>(data)->stopping = true;
            return 0;
        },
        server_.get());
    thread_ = core::async::NamedThread("fake-cosmic", [this, loop] {
        while (!server_->stopping) {
            wl_display_flush_clients(server_->display);
            wl_event_loop_dispatch(loop, -1);
        }
    });
}

std::uint32_t FakeCosmicCompositor::bound_info_version() const
{
    return server_->bound_info_version.load();
}

int FakeCosmicCompositor::cosmic_toplevel_requests() const
{
    return server_->requests.load();
}

FakeCosmicCompositor::~FakeCosmicCompositor()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
    server_.reset();
}

} // namespace ov::test
