#include "app/app_context.hpp"

#include "app/window/page_grants.hpp"
#include "backend/config.hpp"
#include "core/log/diagnostics_log.hpp"
#include "ov_ui_pages.hpp"

#include <pthread.h>

#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace ov::app {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr int kIconSize = 256;

// The default window icon: the product's violet waveform bars on a clear ground, drawn when the
// program is compiled so that it sits in read-only data and is never copied.
constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> draw_default_icon()
{
    std::array<std::uint8_t, kIconSize * kIconSize * 4> rgba{};
    constexpr int kBars = 5;
    constexpr int kBarWidth = 28;
    constexpr int kPitch = 44;
    constexpr int kHeights[kBars] = {72, 136, 184, 136, 72};
    constexpr std::uint8_t kViolets[kBars][3] = {
        {0xa7, 0x8b, 0xfa}, {0x8b, 0x5c, 0xf6}, {0x7c, 0x3a, 0xed}, {0x8b, 0x5c, 0xf6}, {0xa7, 0x8b, 0xfa}};
    constexpr int kLeft = (kIconSize - ((kBars - 1) * kPitch + kBarWidth)) / 2;
    for (int bar = 0; bar < kBars; ++bar) {
        const int x0 = kLeft + bar * kPitch;
        const int y0 = (kIconSize - kHeights[bar]) / 2;
        const int radius = kBarWidth / 2;
        for (int y = y0; y < y0 + kHeights[bar]; ++y)
            for (int x = x0; x < x0 + kBarWidth; ++x) {
                // Round ends: outside the end circles the pixel stays clear.
                const int cx = x0 + radius;
                const int cy = y < y0 + radius
                                   ? y0 + radius
                                   : (y >= y0 + kHeights[bar] - radius ? y0 + kHeights[bar] - radius - 1 : y);
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius)
                    continue;
                const std::size_t at = (static_cast<std::size_t>(y) * kIconSize + x) * 4;
                rgba[at] = kViolets[bar][0];
                rgba[at + 1] = kViolets[bar][1];
                rgba[at + 2] = kViolets[bar][2];
                rgba[at + 3] = 0xff;
            }
    }
    return rgba;
}

constexpr auto kDefaultWindowIcon = draw_default_icon();

Packaging packaging()
{
    return {
        .icons = {"icons/128x128@2x.png", "icons/128x128.png", "icons/32x32.png", "icons/icon.icns", "icons/icon.ico"},
        .rpm_release = "1",
        .minimum_macos = "10.13",
        .minimum_ios = "14.0",
        .disk_image_window = {660, 400},
        .disk_image_app = {180, 170},
        .disk_image_applications_link = {480, 170},
    };
}
constexpr const char* kProductName = "Orvane";
constexpr const char* kDescription = "AI voice typing that cleans up your speech and types into any app";
constexpr const char* kPackageName = "orvane";

} // namespace

std::optional<PackageVersion> parse_package_version(std::string_view text)
{
    unsigned parts[3]{};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (at == end || *at != '.')
                return std::nullopt;
            ++at;
        }
        // No sign, no leading zeros beyond a lone "0".
        if (at == end || *at < '0' || *at > '9' || (*at == '0' && at + 1 != end && at[1] >= '0' && at[1] <= '9'))
            return std::nullopt;
        const auto [next, error] = std::from_chars(at, end, parts[i]);
        if (error != std::errc())
            return std::nullopt;
        at = next;
    }
    if (at != end)
        return std::nullopt;
    return PackageVersion{parts[0], parts[1], parts[2]};
}

nlohmann::ordered_json updater_settings(const std::string& public_key)
{
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    settings["endpoints"] = nlohmann::ordered_json::array();
    settings["pubkey"] = public_key;
    return settings;
}

std::string built_in_web_service_base()
{
    return ov::backend::built_in_config().api_base;
}

std::string built_in_update_public_key()
{
    return ORVANE_UPDATE_PUBKEY;
}

AppContext build_context()
{
    AppContext context;
    context.identifier = kAppIdentifier;
    context.product_name = kProductName;
    context.version = kAppVersion;
    context.frontend_dist = OV_FRONTEND_DIST;
    context.packaging = packaging();
    context.plugin_config["updater"] = updater_settings(built_in_update_public_key());
    context.assets = &ov::ui::pages();
    const auto version = parse_package_version(context.version);
    if (!version)
        throw std::logic_error("the built-in version " + context.version + " is not a release number");
    context.package = {.name = kProductName,
                       .version = *version,
                       .authors = "",
                       .description = kDescription,
                       .package_name = kPackageName};
    context.access_rules = window::page_access_rules();
    context.default_window_icon = WindowIcon{.width = kIconSize, .height = kIconSize, .rgba = kDefaultWindowIcon};
    return context;
}

std::expected<AppContext, std::string> build_context_on_large_stack(std::function<AppContext()> build)
{
    struct Job {
        std::function<AppContext()> build;
        std::expected<AppContext, std::string> result = std::unexpected(std::string("not built"));
    } job{.build = std::move(build)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread;
    const int err = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* job = static_cast<Job*>(p);
            pthread_setname_np(pthread_self(), kContextThreadName);
            try {
                job->result = job->build();
            } catch (const std::exception& e) {
                ov::log::log_unexpected_error();
                job->result = std::unexpected(std::string(e.what()));
            } catch (...) {
                ov::log::log_unexpected_error();
                job->result = std::unexpected(std::string("an unknown failure"));
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (err != 0)
        return std::unexpected("unable to create thread with 8MiB stack: " + std::string(std::strerror(err)));
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

} // namespace ov::app
