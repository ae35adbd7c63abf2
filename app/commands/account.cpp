/*
 * Carries out the pages' sign-in, account deletion, usage and survey requests. A handler first
 * reads its arguments, then, where the request needs a signed-in user, checks the session, and
 * only then calls the auth or API client and turns the reply into JSON. Failures travel in two
 * ways: the sign-in and deletion handlers put them in an ordinary {success: false, error} reply,
 * while get_usage_stats returns them as the unexpected value. The two heard-from handlers reduce
 * the result to true or false. Account deletion depends on its order, as the request needs the
 * session that the later sign-out ends.
 */
#include "app/commands/account.hpp"
#include "app/command_table/command_table.hpp"

#include "backend/json_fields.hpp"
#include "core/command/arguments.hpp"

#include <limits>

namespace ov::app::commands {

namespace {

using ov::backend::api_error_text;
using ov::backend::ApiError;
using ov::backend::ApiRequest;
using ov::backend::HttpMethod;
using ov::backend::is_true_member;
using ov::backend::kSessionExpiredText;
using ov::backend::serialize_user;
using ov::backend::string_member;
using ov::backend::User;
using namespace std::chrono_literals;

// Deleting an account may take three times as long as the other requests made here before it
// counts as failed.
constexpr auto kAccountRequestTimeout = 10s;
constexpr auto kDeleteAccountTimeout = 30s;
constexpr std::string_view kSignInBeforeDeleting = "Please sign in before deleting your account.";
constexpr std::string_view kDeleteFailed = "Failed to delete account";
constexpr std::string_view kUsageStatsFailed = "Failed to get usage stats";

// {success, data?, error?} in this order.
Json auth_response(bool success, std::optional<User> user = std::nullopt,
                   std::optional<std::string> error = std::nullopt)
{
    // ordered_json keeps the order of insertion, so the order of these assignments is the order of
    // the keys in the reply.
    Json out = Json::object();
    out["success"] = success;
    // Without a user the "data" key is left out altogether, not set to null; the same holds for
    // "error" below.
    if (user) {
        Json data = Json::object();
        data["user"] = serialize_user(*user);
        out["data"] = std::move(data);
    }
    if (error)
        out["error"] = *error;
    return out;
}

struct UsageStatsQuery {
    std::uint32_t days = 0;
    std::vector<std::string> include{};
};

// Takes a whole number from 0 to 4294967295. 7 is accepted; -1, 7.5, "7" and 4294967296 are
// refused.
std::optional<std::uint32_t> read_days(const Json& value)
{
    // The JSON library stores a parsed non-negative number as unsigned, but a value built from a
    // signed integer in C++ stays signed. The second half lets such a value through when it is not
    // negative.
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
        return std::nullopt;
    const auto days = value.get<std::uint64_t>();
    // Must come before the cast, which would wrap silently: 4294967296 would become 0 days.
    if (days > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(days);
}

// An empty list and nothing mean different things here: a missing or null value is a valid empty
// list, while nothing is a refusal. One item that is not a string refuses the whole list.
std::optional<std::vector<std::string>> read_include(const Json* value)
{
    if (!value || value->is_null())
        return std::vector<std::string>{};
    if (!value->is_array())
        return std::nullopt;
    std::vector<std::string> out{};
    for (const auto& item : *value) {
        if (!item.is_string())
            return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The query as an object {days, include?} or as an array [days, include?].
std::optional<UsageStatsQuery> read_usage_query(const Json& query)
{
    // Both point into the caller's query, so nothing is copied until the values are read below.
    const Json* days = nullptr;
    const Json* include = nullptr;
    // An object may carry other keys, which are ignored. An array counts by position, so [7, ["a",
    // "b"]] means 7 days with "a" and "b"; an empty array or one of three items leaves days unset.
    if (query.is_object()) {
        auto it = query.find("days");
        days = it == query.end() ? nullptr : &*it;
        auto inc = query.find("include");
        include = inc == query.end() ? nullptr : &*inc;
    } else if (query.is_array() && !query.empty() && query.size() <= 2) {
        days = &query[0];
        include = query.size() == 2 ? &query[1] : nullptr;
    }
    // Catches a missing "days", an array of the wrong length and a query that is neither object
    // nor array.
    if (!days)
        return std::nullopt;
    auto number = read_days(*days);
    auto list = read_include(include);
    if (!number || !list)
        return std::nullopt;
    return UsageStatsQuery{*number, std::move(*list)};
}

// Builds one query value from the list: {"a", "b"} becomes "a,b", and an empty list an empty
// string.
std::string joined(const std::vector<std::string>& parts)
{
    std::string out{};
    for (const auto& part : parts) {
        if (!out.empty())
            out += ',';
        out += part;
    }
    return out;
}

} // namespace

// A missing email is a refused argument, but a code that could not be sent is a normal reply with
// success false, so the page has to look at both.
CommandResult request_otp(const AccountServices& services, const Json& args)
{
    auto email = ov::command::Arguments("request_otp", args).text("email");
    if (!email)
        return std::unexpected(email.error());
    if (auto sent = services.auth->request_sign_in_code(*email); !sent)
        return auth_response(false, std::nullopt, sent.error());
    return auth_response(true);
}

CommandResult verify_otp(const AccountServices& services, const Json& args)
{
    const ov::command::Arguments reader("verify_otp", args);
    auto email = reader.text("email");
    if (!email)
        return std::unexpected(email.error());
    auto token = reader.text("token");
    if (!token)
        return std::unexpected(token.error());
    // The user returned here goes to the page as data.user; a failed check sends the client's
    // error text instead.
    auto user = services.auth->verify_sign_in_code(*email, *token);
    if (!user)
        return auth_response(false, std::nullopt, user.error());
    return auth_response(true, *user);
}

CommandResult auth_sign_out(const AccountServices& services, const Json&)
{
    if (auto done = services.auth->sign_out(); !done)
        return auth_response(false, std::nullopt, done.error());
    return auth_response(true);
}

// Deletes at the service first and touches local state only once the service has confirmed, so a
// failed deletion leaves the user signed in with settings intact.
CommandResult auth_delete_account(const AccountServices& services, const Json&)
{
    if (!services.auth->session_state().has_session())
        return auth_response(false, std::nullopt, std::string(kSignInBeforeDeleting));
    auto reply = services.api->authed_request(
        ApiRequest{.method = HttpMethod::Delete, .path = "/api/users/me", .timeout = kDeleteAccountTimeout});
    // With an HTTP error status the service's own "error" text is preferred, and the fixed text
    // stands in when the body has none. Other kinds of failure are worded by api_error_text.
    if (!reply) {
        const ApiError& error = reply.error();
        std::string text = error.kind == ApiError::Kind::HttpStatus
                               ? string_member(error.failure.body, "error").value_or(std::string(kDeleteFailed))
                               : api_error_text(error);
        return auth_response(false, std::nullopt, std::move(text));
    }
    // A request that went through can still report a refusal in its body, so success must be
    // stated there before anything local is reset.
    if (!is_true_member(reply->body, "success"))
        return auth_response(false, std::nullopt,
                             string_member(reply->body, "error").value_or(std::string(kDeleteFailed)));
    // The account is already gone at this point, so a failure in either local step is ignored and
    // the reply stays a success. The settings pointer may be null, and then the reset is skipped.
    if (services.settings)
        (void)services.settings->reset_account_settings(); // a failed write is logged there
    (void)services.auth->sign_out();
    return auth_response(true);
}

CommandResult auth_get_current_user(const AccountServices& services, const Json&)
{
    // Blocks until the saved sign-in has been restored. Asked sooner, the session could still look
    // empty and the page would get null for a user who is signed in.
    services.auth->wait_restore_finished();
    auto user = services.auth->session_state().current_user();
    // Being signed out is no error: the reply is a successful null.
    return user ? serialize_user(*user) : Json(nullptr);
}

// The query is checked before the session, so a malformed one is reported as such even when nobody
// is signed in.
CommandResult get_usage_stats(const AccountServices& services, const Json& args)
{
    const ov::command::Arguments reader("get_usage_stats", args);
    auto value = reader.value("query");
    if (!value)
        return std::unexpected(value.error());
    auto query = read_usage_query(*value);
    if (!query)
        return std::unexpected(reader.error("query", "expected {days, include?}"));
    if (!services.auth->session_state().has_session())
        return std::unexpected(std::string(kSessionExpiredText));

    ApiRequest request{.method = HttpMethod::Get, .path = "/api/ai/usage", .timeout = kAccountRequestTimeout};
    // {days: 30, include: ["a", "b"]} is sent as days=30 and include=a,b. An empty list leaves the
    // include parameter out.
    request.query.emplace_back("days", std::to_string(query->days));
    if (!query->include.empty())
        request.query.emplace_back("include", joined(query->include));
    auto reply = services.api->authed_request(request);
    if (!reply)
        return std::unexpected(api_error_text(reply.error()));
    // A success without "data" is passed on as null, not as a failure.
    if (is_true_member(reply->body, "success")) {
        auto it = reply->body.find("data");
        return it == reply->body.end() ? Json(nullptr) : *it;
    }
    auto error = string_member(reply->body, "error");
    // An empty error text counts as none, so the page gets the fixed text and not a blank message.
    return std::unexpected(error && !error->empty() ? *error : std::string(kUsageStatsFailed));
}

// Answers true when the request succeeded. False covers both a missing session and a failed
// request, and the page cannot tell them apart.
CommandResult save_heard_from(const AccountServices& services, const Json& args)
{
    const ov::command::Arguments reader("save_heard_from", args);
    auto source = reader.text("source");
    if (!source)
        return std::unexpected(source.error());
    // There are two layers: the outer one fails on an unusable argument, the inner one is empty
    // when no detail was given. Hence the double dereference below.
    auto detail = reader.optional_text("detail");
    if (!detail)
        return std::unexpected(detail.error());
    if (!services.auth->session_state().has_session())
        return Json(false);
    Json body = Json::object();
    body["source"] = *source;
    // An empty detail is treated like a missing one and is not sent.
    if (*detail && !(*detail)->empty())
        body["detail"] = **detail;
    auto reply = services.api->authed_request(ApiRequest{.method = HttpMethod::Put,
                                                         .path = "/api/users/heard-from",
                                                         .body = std::move(body),
                                                         .timeout = kAccountRequestTimeout});
    // The request's own result decides; unlike in get_heard_from_ask, the reply's body is not
    // looked at.
    return Json(reply.has_value());
}

CommandResult get_heard_from_ask(const AccountServices& services, const Json&)
{
    if (!services.auth->session_state().has_session())
        return Json(false);
    auto reply = services.api->authed_request(
        ApiRequest{.method = HttpMethod::Get, .path = "/api/users/heard-from", .timeout = kAccountRequestTimeout});
    // The body is read only if there is a reply. A failed request or a missing member answers
    // false, so in doubt the question is not asked.
    return Json(reply && is_true_member(reply->body, "success") && is_true_member(reply->body, "ask"));
}

void register_commands(command_table::CommandTable& table, const AccountServices& services)
{
    // A new command needs its name in page_commands.hpp as well, since names outside those lists
    // cannot be registered.
    table.add_blocking_each(services, {
                                          {"request_otp", request_otp},
                                          {"verify_otp", verify_otp},
                                          {"auth_get_current_user", auth_get_current_user},
                                          {"auth_sign_out", auth_sign_out},
                                          {"auth_delete_account", auth_delete_account},
                                          {"get_usage_stats", get_usage_stats},
                                          {"save_heard_from", save_heard_from},
                                          {"get_heard_from_ask", get_heard_from_ask},
                                      });
}

} // namespace ov::app::commands
