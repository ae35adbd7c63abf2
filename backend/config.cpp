#include "backend/config.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"

#include <charconv>

namespace ov::backend {

namespace {

constexpr std::string_view kStorageKeyPrefix = "orvane.supabase.auth.token.";

[[maybe_unused]] const auto& endpoint_log()
{
    static const auto log = ov::log::get("ov_backend::api");
    return log;
}

// The test override, when this build has one: an address that is not loopback is
// refused as a whole rather than half-used.
void apply_test_override([[maybe_unused]] BackendConfig& config, [[maybe_unused]] const ov::env::EnvLookup& env)
{
#if ORVANE_TEST_ENDPOINTS_ENABLED
    const auto take = [&](std::string_view name, std::string& field) {
        auto value = ov::env::non_empty(env, name);
        if (!value)
            return;
        if (auto base = loopback_base(*value)) {
            field = *base;
            return;
        }
        endpoint_log()->warn("Ignoring {}: only http://127.0.0.1:<port> or http://localhost:<port> is accepted [{}]",
                             name, ov::Code::Net05);
    };
    take("ORVANE_TEST_API_BASE", config.api_base);
    take("ORVANE_TEST_AUTH_BASE", config.auth_base);
#endif
}

} // namespace

BackendConfig built_in_config()
{
    return BackendConfig{
        .api_base = ORVANE_API_BASE,
        .auth_base = ORVANE_AUTH_BASE,
        .anon_key = ORVANE_AUTH_ANON_KEY,
        .is_production = true,
    };
}

BackendConfig run_config(const ov::env::EnvLookup& env)
{
    BackendConfig config = built_in_config();
    apply_test_override(config, env);
    return config;
}

std::optional<std::string> loopback_base(std::string_view text)
{
    for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
        if (!text.starts_with(prefix))
            continue;
        const std::string_view port = text.substr(prefix.size());
        unsigned value = 0;
        const auto* end = port.data() + port.size();
        auto [ptr, ec] = std::from_chars(port.data(), end, value);
        if (port.empty() || port.size() > 5 || ec != std::errc{} || ptr != end || value == 0 || value > 65535)
            return std::nullopt;
        return std::string(text);
    }
    return std::nullopt;
}

std::string environment_label(std::string_view api_base, std::string_view dev_host)
{
    if (!dev_host.empty() && api_base.find(dev_host) != std::string_view::npos)
        return "dev";
    if (api_base.find("localhost") != std::string_view::npos)
        return "local";
    return "prod";
}

std::string environment_label(const BackendConfig& config)
{
    return environment_label(config.api_base, ORVANE_DEV_API_HOST);
}

std::string storage_key(const BackendConfig& config)
{
    return std::string(kStorageKeyPrefix) + environment_label(config);
}

std::string trim_trailing_slashes(std::string_view base)
{
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return std::string(base);
}

} // namespace ov::backend
