#include "app/recording/user_notice_port.hpp"

#include "app/recording/absent_subsystem.hpp"

namespace ov::app::recording {

namespace {

void notices_absent()
{
    static std::atomic_flag logged;
    log_absent_once(logged, "The application's notices");
}

} // namespace

void NullUserNotice::notify(const std::string&, const std::string&)
{
    notices_absent();
}

void NullUserNotice::emit_main(std::string_view, nlohmann::ordered_json)
{
    notices_absent();
}

void NullUserNotice::level_to_main(double)
{
    notices_absent();
}

std::optional<std::size_t> NullUserNotice::show_dialog(const ov::webview::DialogRequest&)
{
    notices_absent();
    return std::nullopt;
}

void NullUserNotice::show_main_window(std::string_view)
{
    notices_absent();
}

void NullUserNotice::tray_recording(bool)
{
    notices_absent();
}

void NullUserNotice::refresh_tray()
{
    notices_absent();
}

} // namespace ov::app::recording
