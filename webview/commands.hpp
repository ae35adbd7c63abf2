#pragma once

// Named commands from the pages: a name and a JSON object of camelCase
// arguments in, one JSON value or an error text out. Each call runs as its own
// task on the application's executor; the handler answers exactly once, from
// any thread.

#include "webview/managed_state.hpp"
#include "webview/page_access.hpp"

#include <asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ov::webview {

using Json = nlohmann::ordered_json;
using CommandResult = std::expected<Json, std::string>;

// The one-shot answer to a page. Copies share it; the first answer wins, and a
// request dropped without an answer is answered with an error, so no page
// promise is left hanging.
class CommandReply {
public:
    CommandReply(std::string command, std::function<void(CommandResult)> send);

    void operator()(CommandResult result) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct CommandRequest {
    std::string name;
    Json args = Json::object();
    std::string window_label;
    CommandReply reply;
    const ManagedState* state = nullptr;

    // The application's shared object, when it has been put in.
    template <class T>
    std::shared_ptr<T> app_state() const
    {
        return state ? state->get<T>() : nullptr;
    }
};

using CommandHandler = std::function<void(CommandRequest&)>;

std::string command_not_found(std::string_view name);     // "Command {} not found"
std::string command_not_allowed(std::string_view name);   // "Command {} not allowed by ACL"

class CommandRegistry {
public:
    // The handler runs on the executor given to dispatch(); it may answer later.
    void add(std::string name, CommandHandler handler);
    // For handlers that answer at once with their return value.
    void add_sync(std::string name, std::function<CommandResult(const CommandRequest&)> handler);

    bool contains(std::string_view name) const;

    // Checks the page and the window's rules, then starts the handler as its own
    // task. Refusals and unknown names are answered here, running nothing.
    void dispatch(CommandRequest request, std::string_view page_uri, const PageAccessRules& rules,
                  const asio::any_io_executor& executor) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const CommandHandler>, std::less<>> handlers_;
};

} // namespace ov::webview
