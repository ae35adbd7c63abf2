#include "platform/wayland/remote_desktop.hpp"
#include "core/base/error.hpp"

#include "core/env/home.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/bounded_read.hpp"
#include "core/fs/io_error.hpp"
#include "core/log/log.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "platform/dbus/session_bus.hpp"
#include "platform/wayland/keyboard_grant.hpp"
#include "platform/dbus/portal_app_id.hpp"
#include "platform/dbus/portal_request.hpp"

#include <fcntl.h>

#include <memory>
#include <mutex>

namespace ov::platform::wayland {

namespace fs = std::filesystem;

namespace {

using dbus::kPortalName;
using dbus::kPortalPath;
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr std::uint32_t kCancelledByUser = 1;
constexpr std::size_t kTokenLimit = 64 * 1024;

using Variant = Owned<GVariant, g_variant_unref>;
using Clock = std::chrono::steady_clock;

const std::shared_ptr<ov::log::Logger>& portal_log()
{
    static const auto log = ov::log::get("ov_platform::linux::remote_desktop");
    return log;
}

std::string take_message(GError* error, std::string_view fallback)
{
    std::string text = error ? error->message : std::string(fallback);
    g_clear_error(&error);
    return text;
}

std::optional<std::string> lookup_text(GVariant* results, const char* key)
{
    const char* value = nullptr;
    if (results && (g_variant_lookup(results, key, "&s", &value) || g_variant_lookup(results, key, "&o", &value)))
        return std::string(value);
    return std::nullopt;
}

std::expected<std::string, std::string> portal_owner(GDBusConnection* bus)
{
    auto reply = dbus::call_session_bus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "GetNameOwner", g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"));
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    const char* owner = nullptr;
    g_variant_get(reply->get(), "(&s)", &owner);
    return std::string(owner);
}

void close_session(GDBusConnection* bus, const std::string& session)
{
    (void)dbus::call_session_bus(bus, kPortalName, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                                 nullptr);
}

void update_token_file(const fs::path& file, const std::optional<std::string>& token)
{
    std::error_code failure;
    if (token) {
        if (auto written = ov::core::write_atomic(file, *token, ov::core::FileAccess::Private); !written)
            failure = written.error();
    } else if (!fs::remove(file, failure) && !failure) {
        return; // there was none
    }
    if (failure)
        portal_log()->warn("[Wayland] Could not save the keyboard control grant ({}) [{}]",
                           ov::core::io_error_kind_text(failure), ov::Code::Plt18);
}

std::mutex& session_request_lock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

std::string RemoteDesktopError::text() const
{
    switch (kind) {
    case Kind::Denied: return "keyboard control was not allowed";
    case Kind::TimedOut: return "the keyboard control dialog got no answer within 60 s";
    case Kind::PortalError: break;
    }
    return "RemoteDesktop portal: " + detail;
}

RemoteDesktopError classify_portal_error(const dbus::PortalFailure& failure)
{
    if (failure.response == kCancelledByUser)
        return {RemoteDesktopError::Kind::Denied};
    return {RemoteDesktopError::Kind::PortalError, failure.description};
}

std::optional<fs::path> remote_desktop_token_path(const ov::env::EnvLookup& env)
{
    fs::path config;
    if (auto xdg = ov::env::non_empty(env, "XDG_CONFIG_HOME"); xdg && xdg->front() == '/')
        config = *xdg;
    else if (auto home = ov::env::home_folder(env))
        config = fs::path(*home) / ".config";
    else
        return std::nullopt;
    return config / "orvane" / kRemoteDesktopTokenFile;
}

std::optional<std::string> read_restore_token(const fs::path& file)
{
    // Read under the process-wide request lock: a FIFO or a device in its
    // place must neither block nor count.
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec)))
        return std::nullopt;
    auto bytes = ov::core::read_file_bounded(file, kTokenLimit, O_NOFOLLOW | O_NONBLOCK);
    if (!bytes || !ov::text::is_valid_utf8(*bytes))
        return std::nullopt;
    std::string token = ov::text::trim_unicode_space(*bytes);
    if (token.empty())
        return std::nullopt;
    return token;
}

RemoteDesktopKeyboard::RemoteDesktopKeyboard(dbus::PrivateConnection bus, std::string session)
    : bus_(std::move(bus)),
      session_(std::move(session))
{
}

RemoteDesktopKeyboard::~RemoteDesktopKeyboard()
{
    if (!bus_)
        return;
    close_session(bus_.get(), session_);
}

KeyTransport::Result RemoteDesktopKeyboard::send_key(std::uint16_t code, std::int32_t pressed)
{
    GError* error = nullptr;
    Variant reply(
        g_dbus_connection_call_sync(bus_.get(), kPortalName, kPortalPath, kRemoteDesktop, "NotifyKeyboardKeycode",
                                    g_variant_new("(oa{sv}iu)", session_.c_str(), nullptr, static_cast<gint32>(code),
                                                  static_cast<guint32>(pressed == 1 ? 1 : 0)),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    if (!reply)
        return std::unexpected(KeyError(std::make_error_code(std::errc::io_error), take_message(error, "no reply")));
    return {};
}

std::expected<RemoteDesktopKeyboard, RemoteDesktopError> remote_desktop_session(const RemoteDesktopOptions& options)
{
    const auto portal_error = [](std::string detail) {
        return std::unexpected(RemoteDesktopError{RemoteDesktopError::Kind::PortalError, std::move(detail)});
    };
    std::lock_guard lock(session_request_lock());
    const auto saved = options.token_file ? read_restore_token(*options.token_file) : std::nullopt;
    auto bus = dbus::open_private_connection({.address = options.bus_address});
    if (!bus)
        return portal_error(std::move(bus.error().message));
    (void)ov::platform::dbus::register_portal_app_id(bus->get());
    auto owner = portal_owner(bus->get());
    if (!owner)
        return portal_error(std::move(owner.error()));

    const auto create_deadline = Clock::now() + options.create_limit;
    auto created = dbus::portal_request(
        bus->get(), kRemoteDesktop, "CreateSession",
        [](const std::string& token) {
            const std::string session_token = dbus::portal_handle_token();
            GVariantBuilder create;
            g_variant_builder_init(&create, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&create, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            g_variant_builder_add(&create, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
            return g_variant_new("(a{sv})", &create);
        },
        {.owner = *owner, .deadline = create_deadline});
    if (!created)
        return std::unexpected(classify_portal_error(created.error()));
    auto handle = lookup_text(created->get(), "session_handle");
    if (!handle)
        return portal_error("CreateSession answered without a session handle");
    const std::string session = std::move(*handle);

    const dbus::PortalRequestLimits dialog{.owner = *owner, .deadline = Clock::now() + options.start_limit};
    auto selected = dbus::portal_request(
        bus->get(), kRemoteDesktop, "SelectDevices",
        [&](const std::string& token) {
            GVariantBuilder select;
            g_variant_builder_init(&select, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&select, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            g_variant_builder_add(&select, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
            if (saved)
                g_variant_builder_add(&select, "{sv}", "restore_token", g_variant_new_string(saved->c_str()));
            g_variant_builder_add(&select, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
            return g_variant_new("(oa{sv})", session.c_str(), &select);
        },
        dialog);
    std::expected<Variant, dbus::PortalFailure> started = std::unexpected(dbus::PortalFailure{});
    if (selected) {
        started = dbus::portal_request(
            bus->get(), kRemoteDesktop, "Start",
            [&](const std::string& token) {
                GVariantBuilder start;
                g_variant_builder_init(&start, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&start, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
                return g_variant_new("(osa{sv})", session.c_str(), "", &start);
            },
            dialog);
    } else {
        started = std::unexpected(std::move(selected.error()));
    }
    if (!started) {
        close_session(bus->get(), session);
        if (started.error().timed_out)
            return std::unexpected(RemoteDesktopError{RemoteDesktopError::Kind::TimedOut});
        return std::unexpected(classify_portal_error(started.error()));
    }
    if (options.token_file)
        update_token_file(*options.token_file, lookup_text(started->get(), "restore_token"));
    return RemoteDesktopKeyboard(std::move(*bus), std::move(session));
}

} // namespace ov::platform::wayland
