#pragma once

// A stand-in COSMIC compositor on libwayland-server: the foreign-toplevel
// list and COSMIC's toplevel info, announcing scripted toplevels to every
// client that binds them. It runs on its own thread.

#include "core/async/named_thread.hpp"
#include "core/base/fd.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

class FakeCosmicCompositor {
public:
    struct Toplevel {
        std::string app_id{};
        std::string title{};
        bool activated = false;
        bool closed = false;
    };
    struct Options {
        std::uint32_t info_version = 3; // 0: no toplevel-info global
        bool toplevel_list = true;
        std::vector<Toplevel> toplevels{};
    };

    // Listens as `name` in XDG_RUNTIME_DIR, as a compositor does.
    FakeCosmicCompositor(std::string name, Options options);
    ~FakeCosmicCompositor();

    FakeCosmicCompositor(const FakeCosmicCompositor&) = delete;
    FakeCosmicCompositor& operator=(const FakeCosmicCompositor&) = delete;

    std::uint32_t bound_info_version() const;
    int cosmic_toplevel_requests() const;

    struct Server;

private:
    Fd wake_;
    std::unique_ptr<Server> server_;
    core::async::NamedThread thread_;
};

} // namespace ov::test
