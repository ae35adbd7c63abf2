#include "app/recording/user_notice_port.hpp"

#include "app/recording/absent_subsystem.hpp"

namespace ov::app::recording {

namespace {

void absent()
{
    static std::atomic_flag logged;
    log_absent_once(logged, "The application's notices");
}

} // namespace

void NullUserNotice::notify(const std::string&, const std::string&)
{
    absent();
}

void NullUserNotice::emit_main(std::string_view, nlohmann::ordered_json)
{
    absent();
}

void NullUserNotice::level_to_main(double)
{
    absent();
}

std::optional<std::size_t> NullUserNotice::show_dialog(const ov::webview::DialogRequest&)
{
    absent();
    return std::nullopt;
}

void NullUserNotice::show_main_window(std::string_view)
{
    absent();
}

void NullUserNotice::tray_recording(bool)
{
    absent();
}

void NullUserNotice::refresh_tray()
{
    absent();
}

} // namespace ov::app::recording
