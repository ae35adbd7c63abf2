/*
 * Puts the application's tray icon and its small menu in place through the tray library, and asks
 * the session bus whether a tray host is there to show it. TrayHandle::create writes the idle
 * image to a file first, then makes the indicator, then builds and attaches the menu, and sets the
 * indicator active last; a failure on the way returns an error text. Menu entries hold the
 * application weakly, while the handle owns the indicator and the menu.
 */
#include "app/tray.hpp"

#include "app/app_state.hpp"
#include "app/main_window.hpp"
#include "app/quit.hpp"
#include "core/fs/atomic_write.hpp"

#include "ov_app_icons.hpp"

namespace orvane::app {

namespace {

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
constexpr const char* kIdleIconName = "orvane-tray-idle";

using WeakApp = std::weak_ptr<App>;

void add_item(GtkWidget* menu, const char* label, const std::shared_ptr<App>& app, void (*action)(App&, const std::shared_ptr<App>&))
{
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    struct Binding {
        WeakApp app;
        void (*action)(App&, const std::shared_ptr<App>&);
    };
    // The closure owns the Binding: its destroy notify deletes it when the handler goes, which
    // happens at the latest with the menu item.
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* binding = static_cast<Binding*>(data);
            if (auto app = binding->app.lock())
                binding->action(*app, app);
        }),
        new Binding{app, action}, +[](gpointer data, GClosure*) { delete static_cast<Binding*>(data); },
        GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

} // namespace

std::expected<std::shared_ptr<TrayHandle>, std::string>
TrayHandle::create(const TrayLibrary& library, const std::shared_ptr<App>& app, const std::filesystem::path& icon_folder)
{
    const auto image = orvane::icons::icons().get("/icon-48.png");
    if (!image)
        return std::unexpected(std::string("the idle tray image is missing"));
    if (auto made = ov::core::create_private_folders(icon_folder); !made)
        return std::unexpected("the tray image folder could not be made: " + made.error().message());
    const auto icon_file = icon_folder / (std::string(kIdleIconName) + ".png");
    const std::string_view bytes(reinterpret_cast<const char*>(image->data()), image->size());
    if (auto written = ov::core::write_atomic(icon_file, bytes, ov::core::FileAccess::Shared); !written)
        return std::unexpected("the tray image could not be written: " + written.error().message());

    std::shared_ptr<TrayHandle> tray(new TrayHandle());
    tray->library_ = library;
    tray->indicator_.reset(library.indicator_new("main", kIdleIconName, kCategoryApplicationStatus));
    if (!tray->indicator_)
        return std::unexpected(std::string("the tray library made no indicator"));
    // The indicator gets a bare icon name, so this folder is where orvane-tray-idle is found as
    // orvane-tray-idle.png.
    library.set_icon_theme_path(tray->indicator_.get(), icon_folder.c_str());
    library.set_icon_full(tray->indicator_.get(), kIdleIconName, "Orvane");
    library.set_title(tray->indicator_.get(), "Orvane");

    GtkWidget* menu = gtk_menu_new();
    // A new menu carries a floating reference; sinking it makes the reference this handle's own,
    // to be given back in the destructor.
    g_object_ref_sink(menu);
    tray->menu_.reset(menu);
    add_item(menu, "Show window", app, [](App&, const std::shared_ptr<App>& shared) { show_main_window(shared, "tray-menu"); });
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    add_item(menu, "Quit", app, [](App& app, const std::shared_ptr<App>&) { request_quit(app, "tray"); });
    gtk_widget_show_all(menu);
    library.set_menu(tray->indicator_.get(), GTK_MENU(menu));
    library.set_status(tray->indicator_.get(), kStatusActive);
    return tray;
}

TrayHandle::~TrayHandle()
{
    // The indicator drops its menu before the menu itself goes.
    indicator_.reset();
    // menu_ is null when create failed before building it. release() passes by the
    // gtk_widget_destroy deleter, so only the reference sunk in create is dropped.
    if (menu_)
        g_object_unref(menu_.release());
}

bool status_notifier_host_present(GDBusConnection* bus, std::chrono::milliseconds timeout)
{
    // Holds the session bus reference for the length of the call; a bus passed in stays the
    // caller's.
    ov::Owned<GDBusConnection, g_object_unref> own{};
    if (!bus) {
        own.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        bus = own.get();
        if (!bus)
            return false;
    }
    ov::Owned<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(timeout.count()), nullptr, nullptr));
    // A failed or timed-out call gives null. The type is checked because g_variant_get needs a
    // format that matches the value.
    if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(b)")))
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

} // namespace orvane::app
