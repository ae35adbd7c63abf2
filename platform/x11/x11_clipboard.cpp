/*
 * Puts texts and saved backups on the selections through the process's shared owner, and reads
 * selections over a separate reader connection opened for each read. Text reads first ask whether
 * this process still owns the selection: CLIPBOARD is then answered from the stored list, PRIMARY
 * with an empty text. A backup checks for an owner, lists its targets, then converts the chosen
 * ones one by one under time limits. The class at the end wraps these functions and reduces their
 * errors to text.
 */
#include "platform/x11/x11_clipboard.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "core/text/utf8.hpp"
#include "platform/x11/clipboard_formats.hpp"
#include "platform/x11/x11_selection_reader.hpp"

#include <algorithm>

namespace ov::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

const std::shared_ptr<ov::log::Logger>& clipboard_log()
{
    static const auto log = ov::log::get("ov_platform::linux::x11_clipboard");
    return log;
}

std::expected<void, X11Error> offer(SelectionKind kind, std::span<const ClipboardItem> items)
{
    // Runs at most twice, and the second time only if the first owner is no longer alive. Atoms
    // are interned again in each round because their values hold only for the server that issued
    // them. `items` is a view that is not moved from, so the second round has the same input.
    for (int attempt = 0;; ++attempt) {
        auto owner = x11_selection_owner();
        if (!owner)
            return std::unexpected(std::move(owner.error()));
        auto formats = intern_format_atoms(**owner, items);
        auto taken = formats ? x11_take_selection(**owner, kind, std::move(*formats))
                             : std::expected<void, X11Error>(std::unexpected(std::move(formats.error())));
        // An owner whose server went away (the X server restarted) is replaced once.
        if (taken || attempt > 0 || (*owner)->alive())
            return taken;
    }
}

std::string utf8_of(const std::vector<std::uint8_t>& bytes)
{
    return ov::text::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace

std::expected<void, X11Error> x11_set_selection(SelectionKind kind, std::string_view utf8)
{
    return offer(kind, text_formats(utf8));
}

std::expected<void, X11Error> x11_restore_clipboard(const ClipboardBackup& backup)
{
    // One item with bytes is enough for the whole list to be offered, empty items included.
    const bool any_bytes =
        std::ranges::any_of(backup.items, [](const ClipboardItem& item) { return !item.data.empty(); });
    if (!any_bytes)
        return {};
    return offer(SelectionKind::Clipboard, backup.items);
}

namespace {

// Asks the server, since another client can take a selection at any moment. A missing reply counts
// as not owned.
bool owns(const X11SelectionOwner& owner, xcb_atom_t selection)
{
    xcb_connection_t* connection = owner.connection();
    const auto cookie = xcb_get_selection_owner(connection, selection);
    XcbReply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(connection, cookie, nullptr));
    return reply && reply->owner == owner.window();
}

} // namespace

bool x11_owns_selection(SelectionKind kind)
{
    const std::shared_ptr<X11SelectionOwner> owner = current_x11_selection_owner();
    return owner && owns(*owner, owner->selection_atom(kind));
}

std::optional<std::string> read_own_selection(SelectionKind kind)
{
    // The local pointer keeps the owner and its connection alive until the function returns.
    const std::shared_ptr<X11SelectionOwner> owner = current_x11_selection_owner();
    if (!owner)
        return std::nullopt;
    const xcb_atom_t selection = owner->selection_atom(kind);
    if (!owns(*owner, selection))
        return std::nullopt;

    // Holding the list keeps its bytes valid even if another thread stores a new one meanwhile.
    // Without a list the result is empty, and a CLIPBOARD read goes on over X.
    const std::shared_ptr<const FormatList> list = owner->selections().find(selection);
    if (!list)
        return std::nullopt;
    const auto with_target = [&](xcb_atom_t target) {
        return std::ranges::find_if(*list, [&](const OfferedFormat& format) { return format.target == target; });
    };
    // UTF8_STRING comes first because STRING may have lost characters to "?". The STRING branch
    // matters for a restored backup that has no UTF8_STRING.
    if (const auto utf8 = with_target(owner->atoms().utf8_string); utf8 != list->end())
        return utf8_of(*utf8->bytes);
    if (const auto latin1 = with_target(XCB_ATOM_STRING); latin1 != list->end())
        return latin1_to_utf8(*latin1->bytes);
    // Owned, but without either text target, as with a restored image. The empty text, unlike an
    // empty optional, stops `x11_read_clipboard` from asking over X.
    return std::string();
}

std::expected<std::string, X11Error> x11_read_clipboard(const X11ClipboardLimits& limits)
{
    if (auto own = read_own_selection(SelectionKind::Clipboard))
        return std::move(*own);
    auto reader = open_selection_reader();
    if (!reader)
        return std::unexpected(std::move(reader.error()));
    auto owned = selection_has_owner(*reader, SelectionKind::Clipboard);
    if (!owned)
        return std::unexpected(std::move(owned.error()));
    if (!*owned)
        return std::string();
    // The limit starts here, so opening the connection and checking for an owner do not count
    // against it.
    return read_selection_text(*reader, SelectionKind::Clipboard, Clock::now() + limits.text_read);
}

std::string x11_read_primary(const X11ClipboardLimits& limits)
{
    // Only the presence of a value matters, so an own PRIMARY holding an empty text ends here too.
    if (read_own_selection(SelectionKind::Primary))
        return {};
    auto reader = open_selection_reader();
    if (!reader)
        return {};
    auto owned = selection_has_owner(*reader, SelectionKind::Primary);
    if (!owned || !*owned)
        return {};
    // The target list is dropped; what counts is that the owner answers. With the default limits a
    // silent owner costs 250 ms here instead of the full second of the text read.
    if (!read_targets(*reader, SelectionKind::Primary, Clock::now() + limits.primary_probe))
        return {};
    return read_selection_text(*reader, SelectionKind::Primary, Clock::now() + limits.text_read).value_or("");
}

std::optional<ClipboardBackup> x11_backup_clipboard(const X11ClipboardLimits& limits)
{
    // Taken before connecting, so the connection and the target list use up part of the whole
    // limit.
    const auto start = Clock::now();
    auto reader = open_selection_reader();
    if (!reader)
        return std::nullopt;
    auto owned = selection_has_owner(*reader, SelectionKind::Clipboard);
    if (!owned || !*owned)
        return std::nullopt;
    auto targets = read_targets(*reader, SelectionKind::Clipboard, Clock::now() + limits.backup_targets);
    if (!targets) {
        clipboard_log()->warn("[X11] Clipboard owner not responding; clipboard will not be restored [{}]",
                              ov::Code::Plt07);
        return std::nullopt;
    }

    ClipboardBackup backup;
    for (const std::string& name : select_backup_targets(*targets)) {
        // Items already read are kept. With the default limits, an item begun at 1.9 s may still
        // run until about 2.4 s, as its own 500 ms apply.
        if (Clock::now() - start >= limits.backup_whole) {
            clipboard_log()->warn("[X11] Clipboard backup timed out; restoring partial clipboard [{}]",
                                  ov::Code::Plt08);
            break;
        }
        // Set before the atom is interned, so that round trip shortens the time left for the
        // conversion.
        const Deadline deadline = Clock::now() + limits.backup_item;
        const std::string_view names[] = {name};
        auto atom = intern_atoms(reader->get(), names);
        if (!atom) {
            // One unreadable format does not end the backup; the loop goes on with the next name.
            log_unreadable_item("[Linux]", name,
                                is_timeout(atom.error().kind) ? ItemFailure::TimedOut : ItemFailure::Failed);
            continue;
        }
        auto bytes = convert_selection(*reader, SelectionKind::Clipboard, atom->front(), deadline);
        if (!bytes) {
            log_unreadable_item("[Linux]", name,
                                is_timeout(bytes.error().kind) ? ItemFailure::TimedOut : ItemFailure::Failed);
            continue;
        }
        // A format without data is left out with no warning.
        if (*bytes && !(*bytes)->empty())
            backup.items.push_back({name, std::move(**bytes)});
    }

    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (took >= kBackupSlow)
        clipboard_log()->info("[X11] Clipboard backup slow ({} ms)", took.count());
    // May hold no items when nothing could be read. That differs from an empty optional, yet
    // restoring it succeeds and leaves CLIPBOARD alone.
    return backup;
}

std::expected<void, std::string> X11Clipboard::set_clipboard_text(std::string_view text) const
{
    auto clipboard = x11_set_selection(SelectionKind::Clipboard, text);
    if (!clipboard)
        return std::unexpected(std::move(clipboard.error().text));
    (void)x11_set_selection(SelectionKind::Primary, text);
    return {};
}

std::expected<std::string, std::string> X11Clipboard::read_clipboard_text() const
{
    auto text = x11_read_clipboard();
    if (!text)
        return std::unexpected(std::move(text.error().text));
    return std::move(*text);
}

std::expected<void, std::string> X11Clipboard::set_primary_text(std::string_view text) const
{
    (void)x11_set_selection(SelectionKind::Primary, text);
    return {};
}

std::expected<std::string, std::string> X11Clipboard::read_primary_text() const
{
    return x11_read_primary();
}

std::optional<ClipboardBackup> X11Clipboard::backup_clipboard() const
{
    return x11_backup_clipboard();
}

std::expected<void, std::string> X11Clipboard::restore_clipboard(const ClipboardBackup& backup) const
{
    auto restored = x11_restore_clipboard(backup);
    if (!restored)
        return std::unexpected(std::move(restored.error().text));
    return {};
}

} // namespace ov::platform::x11
