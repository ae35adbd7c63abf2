/*
 * Wraps page commands in handlers and registers them under their names. Synchronous ones run
 * inside the handler itself, while blocking and asynchronous ones first lock the weakly held
 * application and then reply from a task on the runtime. The handlers capture the runtime's
 * address and not the table, so the runtime has to outlive them but the table need not.
 */
#include "app/command_table/command_table.hpp"

#include <string>
#include <utility>

namespace ov::app::command_table {

namespace {

using ov::webview::CommandRequest;
using ov::webview::CommandResult;

using Start = std::function<void(std::shared_ptr<const void> owner, CommandRequest& request)>;

// Starts the command with the application held, or answers that it is gone.
ov::webview::CommandHandler while_alive(std::weak_ptr<const void> weak, Start start)
{
    return [weak = std::move(weak), start = std::move(start)](CommandRequest& request) {
        auto owner = weak.lock();
        if (!owner) {
            request.reply(std::unexpected(std::string(kShuttingDownText)));
            return;
        }
        // The strong reference moves on into the started task, so the application cannot go away
        // between this check and the reply.
        start(std::move(owner), request);
    };
}

// The parameters are values because the coroutine goes on after the handler that started it has
// returned.
asio::awaitable<void> run_blocking_command(ov::core::async::Runtime* runtime, std::shared_ptr<const void> owner,
                                           CommandRequest request, CommandTable::Command command)
{
    // Copies only: a job outlives its awaiter when the runtime stops, and keeps the application until it ends.
    auto work = [owner, args = request.args, command] { return command(args); };
    CommandResult result = co_await runtime->spawn_blocking(work);
    request.reply(std::move(result));
}

asio::awaitable<void> run_async_command(std::shared_ptr<const void> owner, CommandRequest request,
                                        asio::awaitable<CommandResult> answer)
{
    CommandResult result = co_await std::move(answer);
    request.reply(std::move(result));
    owner.reset(); // held until the answer is sent
}

} // namespace

CommandTable::CommandTable(ov::webview::CommandRegistry& registry, ov::core::async::Runtime& runtime,
                           std::weak_ptr<const void> owner)
    : registry_(registry),
      runtime_(runtime),
      owner_(std::move(owner))
{
}

// Registered without while_alive, so the command runs even when the owner is gone.
void CommandTable::add_sync(CommandName name, Command command)
{
    registry_.add_sync(std::string(name.text()),
                       [command = std::move(command)](const CommandRequest& request) { return command(request.args); });
}

void CommandTable::add_request(CommandName name, RequestCommand command)
{
    registry_.add_sync(std::string(name.text()), std::move(command));
}

void CommandTable::add_blocking(CommandName name, Command command)
{
    registry_.add(std::string(name.text()),
                  while_alive(owner_, [runtime = &runtime_, command = std::move(command)](
                                          std::shared_ptr<const void> owner, CommandRequest& request) {
                      // `command` is copied, not moved, because the handler runs again for the
                      // next request.
                      runtime->spawn(run_blocking_command(runtime, std::move(owner), request, command));
                  }));
}

void CommandTable::add_async(CommandName name, AsyncCommand command)
{
    registry_.add(std::string(name.text()),
                  while_alive(owner_, [runtime = &runtime_, command = std::move(command)](
                                          std::shared_ptr<const void> owner, CommandRequest& request) {
                      // Called here, before the task is spawned, with its own copy of the
                      // arguments; `owner` is still held meanwhile.
                      auto answer = command(request.args);
                      runtime->spawn(run_async_command(std::move(owner), request, std::move(answer)));
                  }));
}

} // namespace ov::app::command_table
