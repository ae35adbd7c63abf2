#pragma once

// The configuration of the two remote services: the web service and the
// hosted authentication service.

#include "core/env/environment.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ov::backend {

struct BackendConfig {
    std::string api_base{};    // scheme and host, no trailing "/"
    std::string auth_base{};   // scheme and host of the authentication service's project
    std::string anon_key{};    // the authentication service's public key, sent with every call to it
    bool is_production = true;

    bool operator==(const BackendConfig&) const = default;
};

// The configuration this build was made with. Never logged: the key is the maker's.
BackendConfig built_in_config();

// The configuration of this run. Only a test build reads ORVANE_TEST_API_BASE and
// ORVANE_TEST_AUTH_BASE, and only loopback addresses from them; a shipped build
// always answers the built-in configuration.
BackendConfig run_config(const ov::env::EnvLookup& env);

// "http://127.0.0.1:<port>" or "http://localhost:<port>" as given; nothing for any other text.
std::optional<std::string> loopback_base(std::string_view text);

// "dev", "local" or "prod": keeps saved sign-ins of different environments apart.
std::string environment_label(const BackendConfig& config);
std::string environment_label(std::string_view api_base, std::string_view dev_host);

// "orvane.supabase.auth.token." followed by the environment label.
std::string storage_key(const BackendConfig& config);

// `auth_base` without its trailing "/" characters, as the authentication client uses it.
std::string trim_trailing_slashes(std::string_view base);

} // namespace ov::backend
