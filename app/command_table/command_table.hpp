#pragma once

// Where each group of page commands registers itself: the framework's table,
// the runtime the commands run on, and the application they serve. The
// application is held weakly; a command that arrives once it is gone is
// answered that the application is shutting down, and one that runs keeps it
// alive until it has answered.

#include "app/command_table/page_commands.hpp"
#include "core/async/runtime.hpp"
#include "webview/commands.hpp"

#include <asio/awaitable.hpp>

#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>

namespace ov::app::command_table {

inline constexpr std::string_view kShuttingDownText = "The application is shutting down.";

class CommandTable {
public:
    using Command = std::function<ov::webview::CommandResult(const ov::webview::Json& args)>;
    using RequestCommand = std::function<ov::webview::CommandResult(const ov::webview::CommandRequest& request)>;
    // Called when the command arrives; what it gives is awaited on a task of its own.
    using AsyncCommand = std::function<asio::awaitable<ov::webview::CommandResult>(ov::webview::Json args)>;

    CommandTable(ov::webview::CommandRegistry& registry, ov::core::async::Runtime& runtime,
                 std::weak_ptr<const void> owner);

    // Answers at once, on the command's own task.
    void add_sync(CommandName name, Command command);
    // As add_sync, for a command that reads the request itself (its window, the managed state).
    void add_request(CommandName name, RequestCommand command);
    // Blocks (files, network, waits): runs on the runtime's blocking pool.
    void add_blocking(CommandName name, Command command);
    // Waits without blocking: a task on the runtime.
    void add_async(CommandName name, AsyncCommand command);

    // A group's command over the group's context.
    template <class Context>
    struct ContextCommand {
        CommandName name;
        ov::webview::CommandResult (*command)(const Context& context, const ov::webview::Json& args);
    };
    template <class Context>
    using ContextCommands = std::initializer_list<ContextCommand<std::type_identity_t<Context>>>;

    // Each of `commands` as add_sync or add_blocking, given its own copy of `context`.
    template <class Context>
    void add_sync_each(const Context& context, ContextCommands<Context> commands)
    {
        for (const auto& [name, command] : commands)
            add_sync(name, [command, context](const ov::webview::Json& args) { return command(context, args); });
    }
    template <class Context>
    void add_blocking_each(const Context& context, ContextCommands<Context> commands)
    {
        for (const auto& [name, command] : commands)
            add_blocking(name, [command, context](const ov::webview::Json& args) { return command(context, args); });
    }

    ov::core::async::Runtime& runtime() const { return runtime_; }

private:
    ov::webview::CommandRegistry& registry_;
    ov::core::async::Runtime& runtime_;
    std::weak_ptr<const void> owner_;
};

} // namespace ov::app::command_table
