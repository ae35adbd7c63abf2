#include "app/tray/handle.hpp"
#include "core/base/error.hpp"

#include "core/fs/atomic_write.hpp"
#include "core/log/log.hpp"
#include "core/env/environment.hpp"

#include "ov_app_icons.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace ov::app::tray {

namespace {

namespace fs = std::filesystem;

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
constexpr mode_t kPrivateFolderMode = 0700;

const auto& tray_log()
{
    static const auto log = ov::log::get("orvane_lib::tray");
    return log;
}

// One warning per run of failures; a success re-arms it.
void report(std::atomic<bool>& failing, bool ok, std::string_view warning, ov::Code code)
{
    if (ok)
        failing = false;
    else if (!failing.exchange(true))
        tray_log()->warn("{} [{}]", warning, code);
}

std::atomic<bool> icon_failing{false};

using ChosenHandler = std::shared_ptr<const TrayHandle::ItemChosen>;

struct ItemBinding {
    ChosenHandler on_chosen;
    std::string identifier;
};

void on_item_activated(GtkMenuItem*, gpointer data)
{
    const auto* binding = static_cast<ItemBinding*>(data);
    (*binding->on_chosen)(binding->identifier);
}

GtkWidget* native_item(const TrayMenuItem& item, std::size_t position, const ChosenHandler& on_chosen);

GtkWidget* native_menu(const std::vector<TrayMenuItem>& items, const ChosenHandler& on_chosen, GtkWidget* menu)
{
    for (std::size_t i = 0; i < items.size(); ++i)
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), native_item(items[i], i, on_chosen));
    return menu;
}

GtkWidget* native_item(const TrayMenuItem& item, std::size_t position, const ChosenHandler& on_chosen)
{
    GtkWidget* widget = nullptr;
    if (std::holds_alternative<SeparatorEntry>(item.entry))
        return gtk_separator_menu_item_new();
    if (const auto* sub = std::get_if<SubmenuEntry>(&item.entry)) {
        widget = gtk_menu_item_new_with_label(sub->label.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), native_menu(sub->children, on_chosen, gtk_menu_new()));
        return widget;
    }
    if (const auto* entry = std::get_if<MenuEntry>(&item.entry))
        widget = gtk_menu_item_new_with_label(entry->label.c_str());
    if (const auto* entry = std::get_if<CheckEntry>(&item.entry)) {
        widget = gtk_check_menu_item_new_with_label(entry->label.c_str());
        // Set before the handler is connected: setting it activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry->checked);
        gtk_widget_set_sensitive(widget, entry->id.has_value());
    }
    const std::string identifier = item_identifier(item, position);
    gtk_widget_set_name(widget, identifier.c_str());
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(on_item_activated), new ItemBinding{on_chosen, identifier},
        +[](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }, GConnectFlags{});
    return widget;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// A folder of this user's alone: made here with mode 0700, or found as a real
// folder (no link) of this user, whose mode is then made 0700.
std::expected<void, std::error_code> ensure_private_folder(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0)
        return {};
    if (errno != EEXIST)
        return std::unexpected(last_error());
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return std::unexpected(last_error());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    if ((st.st_mode & 07777) != kPrivateFolderMode && ::chmod(folder.c_str(), kPrivateFolderMode) != 0)
        return std::unexpected(last_error());
    return {};
}

// The runtime folder serves only when nobody but this user can reach into it.
bool is_private_runtime_folder(const fs::path& folder)
{
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 07777) == kPrivateFolderMode;
}

} // namespace

std::expected<fs::path, std::error_code> make_tray_icon_folder(const ov::env::EnvLookup& env)
{
    if (auto runtime = ov::env::non_empty(env, "XDG_RUNTIME_DIR"); runtime && is_private_runtime_folder(*runtime)) {
        const fs::path folder = fs::path(*runtime) / "orvane";
        if (auto made = ensure_private_folder(folder); !made)
            return std::unexpected(made.error());
        return folder;
    }
    // A shared temporary folder: one folder of this user's, kept from run to run
    // so that runs do not pile folders up. Should someone else hold its name, a
    // new folder under a name nobody could take first.
    const fs::path base = ov::env::non_empty(env, "TMPDIR").value_or("/tmp");
    const fs::path own = base / ("orvane-" + std::to_string(::geteuid()));
    if (ensure_private_folder(own))
        return own;
    std::string name = (base / "orvane-XXXXXX").string();
    if (!::mkdtemp(name.data()))
        return std::unexpected(last_error());
    return fs::path(name);
}

// Written beside its place and renamed over it, so the tray never reads half an
// image; never through a link someone put in its place.
std::expected<fs::path, std::string> write_tray_image(const fs::path& folder, const char* name)
{
    const auto image = ov::app::icons::icons().get(std::string("/") + name);
    if (!image)
        return std::unexpected(std::string("the tray image is missing"));
    if (auto made = ensure_private_folder(folder); !made)
        return std::unexpected(made.error().message());
    const fs::path target = folder / name;
    const std::string_view bytes(reinterpret_cast<const char*>(image->data()), image->size());
    // Not flushed: it is written again at every start, and the icon would wait on the disk.
    if (auto written = ov::core::replace_file(target, bytes, ov::core::FileAccess::Private, ".part"); !written)
        return std::unexpected(written.error().message());
    return target;
}

std::expected<std::shared_ptr<TrayHandle>, std::string> TrayHandle::create(const TrayLibrary& library,
                                                                           fs::path icon_folder,
                                                                           const std::vector<TrayMenuItem>& items,
                                                                           ItemChosen on_chosen)
{
    auto idle = write_tray_image(icon_folder, "tray-idle.png");
    if (!idle)
        return std::unexpected(idle.error());

    std::shared_ptr<TrayHandle> tray(new TrayHandle());
    tray->library_ = library;
    tray->on_chosen_ = std::make_shared<const ItemChosen>(std::move(on_chosen));
    tray->icon_folder_ = std::move(icon_folder);
    tray->indicator_.reset(library.indicator_new("main", idle->c_str(), kCategoryApplicationStatus));
    if (!tray->indicator_)
        return std::unexpected(std::string("the tray library made no indicator"));
    library.set_icon_full(tray->indicator_.get(), idle->c_str(), "Orvane");
    library.set_title(tray->indicator_.get(), "Orvane");

    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    tray->menu_.reset(menu);
    native_menu(items, tray->on_chosen_, menu);
    gtk_widget_show_all(menu);
    library.set_menu(tray->indicator_.get(), GTK_MENU(menu));
    library.set_status(tray->indicator_.get(), kStatusActive);
    return tray;
}

TrayHandle::~TrayHandle()
{
    // The indicator drops its menu before the menu itself goes.
    indicator_.reset();
    if (menu_)
        g_object_unref(menu_.release());
}

void TrayHandle::replace_menu(const std::vector<TrayMenuItem>& items)
{
    GtkWidget* menu = menu_.get();
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child; child = child->next)
        gtk_container_remove(GTK_CONTAINER(menu), GTK_WIDGET(child->data));
    g_list_free(children);
    // Building GTK menu items cannot fail, so a menu update has no failure to report.
    native_menu(items, on_chosen_, menu);
    gtk_widget_show_all(menu);
}

std::expected<void, std::string> TrayHandle::set_image(bool recording)
{
    auto image = write_tray_image(icon_folder_, recording ? "tray-recording.png" : "tray-idle.png");
    if (!image)
        return std::unexpected(image.error());
    library_.set_icon_full(indicator_.get(), image->c_str(), "Orvane");
    return {};
}

void TrayHandle::show_recording(bool recording)
{
    report(icon_failing, set_image(recording).has_value(), "Tray icon update failed", ov::Code::Win17);
}

bool status_notifier_host_present(GDBusConnection* bus, std::chrono::milliseconds timeout)
{
    ov::webview::SessionBus shared;
    if (!bus) {
        shared = ov::webview::get_session_bus();
        bus = shared.get();
        if (!bus)
            return false;
    }
    ov::Owned<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(timeout.count()), nullptr, nullptr));
    if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(b)")))
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

} // namespace ov::app::tray
