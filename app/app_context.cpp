#include "app/app_context.hpp"

#include "app/page_grants.hpp"
#include "backend/config.hpp"
#include "ov_ui_pages.hpp"

#include <pthread.h>

#include <charconv>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace ov::app {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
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
    context.access_rules = page_access_rules();
    return context;
}

std::expected<AppContext, std::string> build_context_on_large_stack()
{
    struct Job {
        std::expected<AppContext, std::string> result = std::unexpected(std::string("not built"));
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread;
    const int err = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* job = static_cast<Job*>(p);
            try {
                job->result = build_context();
            } catch (const std::exception& e) {
                job->result = std::unexpected(std::string(e.what()));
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
