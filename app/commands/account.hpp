#pragma once

// The account commands of the pages. Each takes the page's JSON arguments and
// answers one JSON value; an unexpected value is a refused argument or, for
// get_usage_stats, the command's failure text. None sends events: the pages learn
// of sign-in changes from auth-state-changed.

#include "backend/api_client.hpp"
#include "backend/auth_client.hpp"
#include "core/config/manager.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <memory>
#include <string>

namespace ov::app::command_table {
class CommandTable;
}

namespace ov::app::commands {

using Json = nlohmann::ordered_json;
using CommandResult = std::expected<Json, std::string>;

struct AccountServices {
    std::shared_ptr<ov::backend::AuthClient> auth{};
    std::shared_ptr<ov::backend::ApiClient> api{};
    // Loses the account's data when the account is deleted.
    std::shared_ptr<ov::core::ConfigManager> settings{};
};

CommandResult request_otp(const AccountServices& services, const Json& args);
CommandResult verify_otp(const AccountServices& services, const Json& args);
CommandResult auth_sign_out(const AccountServices& services, const Json& args);
CommandResult auth_delete_account(const AccountServices& services, const Json& args);
CommandResult auth_get_current_user(const AccountServices& services, const Json& args);
CommandResult get_usage_stats(const AccountServices& services, const Json& args);
CommandResult save_heard_from(const AccountServices& services, const Json& args);
CommandResult get_heard_from_ask(const AccountServices& services, const Json& args);

// On the blocking pool: each asks the web service or the saved sign-in.
void register_commands(command_table::CommandTable& table, const AccountServices& services);

} // namespace ov::app::commands
