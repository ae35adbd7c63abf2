#include "app/app_context.hpp"

#include "app/page_grants.hpp"
#include "backend/config.hpp"
#include "ov_ui_pages.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace orvane::app {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

} // namespace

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
    context.product_name = "Orvane";
    context.version = kAppVersion;
    context.assets = &ov::ui::pages();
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

} // namespace orvane::app
