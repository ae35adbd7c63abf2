#include "hotkey/desktop/routes.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "hotkey/desktop/binding_text.hpp"
#include "hotkey/desktop_text.hpp"
#include "platform/dbus/session_bus.hpp"

#include <chrono>
#include <vector>

namespace ov::hotkey::desktop {

namespace {

const ov::log::Logger& gnome_log()
{
    static const auto logger = ov::log::get("ov_hotkey::backend::gnome_shell");
    return *logger;
}

// The extension's calls wait as long as the bus lets them.
constexpr std::chrono::milliseconds kBusDefault{-1};

} // namespace

bool RouteBinder::bind(std::uint32_t id, Accelerator accelerator)
{
    if (!desktop_bindable(accelerator)) {
        release(id);
        return false;
    }
    return bind_bindable(id, accelerator);
}

bool GnomeShellBinder::bind_bindable(std::uint32_t id, const Accelerator& accelerator)
{
    const auto text = gnome_binding_text(accelerator);
    if (!text) {
        release(id);
        return false;
    }
    auto reply = ov::platform::dbus::call_session_bus(bus_.get(), kHelperBusName, kHelperObjectPath, kHelperInterface,
                                                      "GrabHotkey", g_variant_new("(us)", id, text->c_str()),
                                                      G_VARIANT_TYPE("(b)"), kBusDefault);
    if (!reply) {
        gnome_log().warn("Hotkey not grabbed through the GNOME Shell extension ({}); it also reaches the focused app "
                         "[{}]",
                         reply.error(), ov::Code::Hk01);
        return false;
    }
    gboolean grabbed = FALSE;
    g_variant_get(reply->get(), "(b)", &grabbed);
    if (!grabbed) {
        gnome_log().warn("{} is taken by another GNOME shortcut; the hotkey also reaches the focused app [{}]",
                         accelerator_text(accelerator), ov::Code::Hk01);
        return false;
    }
    return true;
}

void GnomeShellBinder::release(std::uint32_t id)
{
    // The answer tells nothing we act on.
    (void)ov::platform::dbus::call_session_bus(bus_.get(), kHelperBusName, kHelperObjectPath, kHelperInterface,
                                               "ReleaseHotkey", g_variant_new("(u)", id), nullptr, kBusDefault);
}

CompositorBinder::CompositorBinder(CompositorTarget target)
    : target_(std::move(target)),
      bindings_(std::make_shared<CompositorBindings>())
{
    watcher_.emplace(target_, bindings_);
}

CompositorBinder::~CompositorBinder()
{
    watcher_.reset();
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard lock(bindings_->mutex);
        for (const auto& [id, entry] : bindings_->entries)
            ids.push_back(id);
    }
    for (const auto id : ids)
        release_compositor_binding(*bindings_, id);
}

bool CompositorBinder::bind_bindable(std::uint32_t id, const Accelerator& accelerator)
{
    release_compositor_binding(*bindings_, id);
    const auto text = std::holds_alternative<HyprlandTarget>(target_) ? hyprland_binding_text(accelerator)
                                                                      : sway_binding_text(accelerator);
    if (!text)
        return false;
    return bind_in_compositor(target_, *bindings_, id, *text);
}

void CompositorBinder::release(std::uint32_t id)
{
    release_compositor_binding(*bindings_, id);
}

} // namespace ov::hotkey::desktop
