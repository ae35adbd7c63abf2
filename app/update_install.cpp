#include "app/update_install.hpp"
#include "core/base/error.hpp"

#include "app/app_state.hpp"
#include "backend/errors.hpp"
#include "core/fs/io_error.hpp"
#include "core/log/log.hpp"

namespace ov::app {

using ov::webview::updater::UpdaterErrorKind;

std::string describe_update_error(const ov::webview::updater::UpdaterError& error)
{
    switch (error.kind) {
    case UpdaterErrorKind::Io: return "file error: " + ov::core::io_error_kind_text(error.io);
    case UpdaterErrorKind::Http: return error.http ? ov::backend::http_error_kind(*error.http) : "network";
    case UpdaterErrorKind::Network: return "network";
    case UpdaterErrorKind::Signature: return "signature invalid";
    case UpdaterErrorKind::Other: return "other";
    }
    return "other";
}

bool install_pending_update(App& app)
{
    std::optional<PendingUpdate> pending;
    {
        std::lock_guard lock(app.update_state.mutex);
        pending = std::exchange(app.update_state.pending, std::nullopt);
    }
    if (!pending)
        return false;
    const auto plugin = app.application.updater();
    std::expected<void, ov::webview::updater::UpdaterError> installed =
        std::unexpected(ov::webview::updater::UpdaterError{.detail = "no updater"});
    if (plugin)
        installed = plugin->install(pending->update, pending->bytes);
    pending.reset();   // the package's bytes go in every case
    if (installed)
        return true;
    ov::log::get("orvane_lib::updater")
        ->error("Update install failed ({}) [{}]", describe_update_error(installed.error()), ov::Code::Upd03);
    return false;
}

} // namespace ov::app
