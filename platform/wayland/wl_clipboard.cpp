/*
 * Reads and writes the Wayland clipboard and primary selection through data-control. Each list,
 * paste or copy is a closure handed to wl_clipboard_call; it opens its own connection and answers
 * through a reply. A copy goes on serving its offer after the reply, so its worker can far outlive
 * the call. Backup and restore build on these and turn to the X11 clipboard where the session uses
 * X11 windows; on COSMIC and KDE such a session still backs up through data-control, and the
 * restore renames the text types.
 */
#include "platform/wayland/wl_clipboard.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "core/text/utf8.hpp"
#include "platform/x11/clipboard_formats.hpp"
#include "platform/x11/x11_clipboard.hpp"

#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace ov::platform::wayland {

namespace {

constexpr std::string_view kListName = "data-control list";
constexpr std::string_view kPasteName = "data-control paste";
constexpr std::string_view kCopyName = "data-control copy";

const std::shared_ptr<ov::log::Logger>& clipboard_log()
{
    static const auto log = ov::log::get("ov_platform::linux::wayland_clipboard");
    return log;
}

// No data gives an empty string. The bytes go through to_valid_utf8 because the owner of a
// selection may send anything.
std::string text_of(const std::optional<Bytes>& bytes)
{
    if (!bytes)
        return {};
    return ov::text::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Backup and restore must both go by this answer: it decides whether a backup for an X11 session
// holds MIME names, and so whether the restore has to rename them.
bool desktop_renames_text(DesktopKind kind)
{
    return kind == DesktopKind::Cosmic || kind == DesktopKind::Kde;
}

} // namespace

std::string_view failure_reason(const WlClipboardError& error)
{
    return error.kind == WlClipboardFailure::TimedOut ? "timed out" : "failed";
}

WlClipboard::WlClipboard(std::string display) : display_(std::move(display)) {}

// Takes the list out under the lock and joins without it. All workers are signalled before the
// first join, so they wind down side by side and not one after another.
WlClipboard::~WlClipboard()
{
    std::list<Worker> workers;
    {
        std::lock_guard lock(workers_mutex_);
        workers.swap(workers_);
    }
    for (const auto& worker : workers)
        stop(*worker.stop);
    // Each NamedThread joins as it goes.
    workers.clear();
}

// An eventfd takes a 64-bit count and then stays readable until it is read, so a signal sent
// before the worker starts to wait is not lost.
void WlClipboard::stop(const Fd& worker)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(worker.get(), &one, sizeof one);
}

std::expected<std::shared_ptr<const Fd>, std::string> WlClipboard::start_worker(std::move_only_function<void(int)> body)
{
    // Held until the new worker is in the list, since the destructor signals and joins only what
    // it finds there.
    std::lock_guard lock(workers_mutex_);
    // Finished workers are joined here, so the list holds only live ones and serving copies.
    workers_.remove_if([](const Worker& worker) { return worker.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto stop_fd = std::make_shared<const Fd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!*stop_fd)
        return std::unexpected(std::system_category().message(errno));
    // The thread shares ownership of `done` and `stop_fd`, so both stay valid for it whatever
    // happens to the list entry.
    auto thread =
        core::async::NamedThread::try_start("ov-wl-clipboard", [body = std::move(body), done, stop_fd]() mutable {
            body(stop_fd->get());
            // Destroys what the body captured before the worker counts as finished. `done` comes
            // last, so a later call that joins this thread has almost nothing left to wait for.
            body = nullptr;
            done->store(true);
        });
    if (!thread)
        return std::unexpected(thread.error().message());
    workers_.push_back({std::move(*thread), std::move(done), stop_fd});
    return stop_fd;
}

WlClipboardResult<std::vector<std::string>> wl_clipboard_list(WlClipboard& clipboard)
{
    return clipboard.wl_clipboard_call<std::vector<std::string>>(
        kListName, clipboard.limits().list,
        [](const WlWorkerContext& context, WlCallReply<std::vector<std::string>>& reply) {
            auto connection = context.connect();
            if (!connection)
                return reply.send(std::unexpected(std::move(connection.error())));
            reply.send(connection->list_types());
        });
}

// `mime_type` is passed on to receive as given: wl_clipboard_read_text names none, the backup
// names a listed type. The result has two layers, an error or a success that may still hold no
// data.
WlClipboardResult<std::optional<Bytes>> wl_clipboard_paste(WlClipboard& clipboard, x11::SelectionKind kind,
                                                           std::optional<std::string> mime_type,
                                                           std::chrono::milliseconds limit)
{
    return clipboard.wl_clipboard_call<std::optional<Bytes>>(
        kPasteName, limit,
        [kind, mime_type = std::move(mime_type)](const WlWorkerContext& context,
                                                 WlCallReply<std::optional<Bytes>>& reply) {
            auto connection = context.connect();
            if (!connection)
                return reply.send(std::unexpected(std::move(connection.error())));
            reply.send(connection->receive(kind, mime_type));
        });
}

WlClipboardResult<void> wl_clipboard_copy(WlClipboard& clipboard, x11::SelectionKind kind,
                                          std::vector<ClipboardItem> items)
{
    return clipboard.wl_clipboard_call<void>(kCopyName, clipboard.limits().copy,
                                             [kind, items = std::move(items), &own = clipboard.own_offer()](
                                                 const WlWorkerContext& context, WlCallReply<void>& reply) mutable {
                                                 auto connection = context.connect();
                                                 if (!connection)
                                                     return reply.send(std::unexpected(std::move(connection.error())));
                                                 // Ties the offered and ended calls below to this one
                                                 // copy, as an earlier copy may still be serving.
                                                 const auto copy = own.next();
                                                 auto offered = connection->offer(kind, std::move(items));
                                                 const bool serving = offered.has_value();
                                                 // Recorded before the reply goes out, so a caller
                                                 // that sees success finds the offer already
                                                 // registered. Offers of the primary selection are
                                                 // not recorded.
                                                 if (serving && kind == x11::SelectionKind::Clipboard)
                                                     own.offered(copy);
                                                 reply.send(std::move(offered));
                                                 if (!serving)
                                                     return;
                                                 // Comes after the reply so that the caller need not
                                                 // wait for it. `own` is a reference obtained from
                                                 // the clipboard, so the worker must be joined before
                                                 // that object is gone, as the destructor does.
                                                 connection->serve();
                                                 own.ended(copy);
                                             });
}

WlClipboardResult<std::string> wl_clipboard_read_text(WlClipboard& clipboard, x11::SelectionKind kind)
{
    auto bytes = wl_clipboard_paste(clipboard, kind, std::nullopt, clipboard.limits().paste);
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));
    return text_of(*bytes);
}

// Offers the same bytes under each text type, so a reader can ask for whichever it knows.
WlClipboardResult<void> wl_clipboard_set_text(WlClipboard& clipboard, x11::SelectionKind kind, std::string_view text)
{
    const Bytes bytes(text.begin(), text.end());
    std::vector<ClipboardItem> items;
    for (const auto& type : text_mime_types())
        items.push_back({type, bytes});
    return wl_clipboard_copy(clipboard, kind, std::move(items));
}

bool uses_x11_windows(const SessionInfo& session)
{
    return session.display && !session.native_wayland_ui;
}

// The data-control path degrades in steps: the selected types, then text alone when the listing
// fails, then an empty backup when the text cannot be read either. It does not return nullopt;
// only the X11 path may.
std::optional<ClipboardBackup> wl_clipboard_backup(WlClipboard& clipboard, const SessionInfo& session)
{
    if (uses_x11_windows(session) && !desktop_renames_text(session.desktop_kind))
        return x11::x11_backup_clipboard();

    auto offered = wl_clipboard_list(clipboard);
    if (!offered) {
        clipboard_log()->warn("[Wayland] Clipboard backup limited to text ({}) [{}]", failure_reason(offered.error()),
                              ov::Code::Plt06);
        auto text = wl_clipboard_read_text(clipboard, x11::SelectionKind::Clipboard);
        if (!text) {
            clipboard_log()->warn("[Wayland] Clipboard backup: could not read one text item ({}) [{}]",
                                  failure_reason(text.error()), ov::Code::Plt02);
            return ClipboardBackup{};
        }
        return ClipboardBackup{x11::text_formats(*text)};
    }

    ClipboardBackup backup;
    // A type that fails is logged and skipped so that the others survive: if image/png times out
    // next to text/plain, the backup holds text/plain. Images have a time limit of their own.
    for (const auto& type : x11::select_backup_targets(*offered)) {
        const auto limit = type.starts_with("image/") ? clipboard.limits().image_paste : clipboard.limits().paste;
        auto bytes = wl_clipboard_paste(clipboard, x11::SelectionKind::Clipboard, type, limit);
        if (!bytes) {
            x11::log_unreadable_item("[Wayland]", type,
                                     bytes.error().kind == WlClipboardFailure::TimedOut ? x11::ItemFailure::TimedOut
                                                                                        : x11::ItemFailure::Failed);
            continue;
        }
        // A type that transferred nothing is not worth putting back.
        if (*bytes && !(*bytes)->empty())
            backup.items.push_back({type, std::move(**bytes)});
    }
    return backup;
}

std::expected<void, std::string> wl_clipboard_restore(WlClipboard& clipboard, const SessionInfo& session,
                                                      const ClipboardBackup& backup)
{
    if (!uses_x11_windows(session)) {
        std::vector<ClipboardItem> items;
        std::ranges::copy_if(backup.items, std::back_inserter(items),
                             [](const ClipboardItem& item) { return !item.data.empty(); });
        // With nothing to put back the call succeeds and leaves the clipboard as it is.
        if (items.empty())
            return {};
        auto restored = wl_clipboard_copy(clipboard, x11::SelectionKind::Clipboard, std::move(items));
        if (!restored)
            return std::unexpected(std::move(restored.error().text));
        return {};
    }

    auto restored = [&] {
        if (!desktop_renames_text(session.desktop_kind))
            return x11::x11_restore_clipboard(backup);
        // A data-control backup carries MIME names; X11 clients look for these two under their own.
        ClipboardBackup renamed = backup;
        // A backup of text/html and text/plain, for example, goes out as text/html and TEXT; other
        // formats keep their names.
        for (auto& item : renamed.items) {
            if (item.format == "text/plain")
                item.format = "TEXT";
            else if (item.format == "text/plain;charset=utf-8")
                item.format = "UTF8_STRING";
        }
        return x11::x11_restore_clipboard(renamed);
    }();
    if (!restored)
        return std::unexpected(std::move(restored.error().text));
    return {};
}

} // namespace ov::platform::wayland
