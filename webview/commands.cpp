#include "webview/commands.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"

#include <asio/post.hpp>
#include <fmt/format.h>

#include <atomic>

namespace ov::webview {

struct CommandReply::State {
    std::string command;
    std::function<void(CommandResult)> send;
    std::once_flag once;
    std::atomic<bool> answered = false;

    ~State()
    {
        if (!answered)
            send(std::unexpected(fmt::format("Command {} gave no answer", command)));
    }
};

CommandReply::CommandReply(std::string command, std::function<void(CommandResult)> send)
    : state_(std::make_shared<State>())
{
    state_->command = std::move(command);
    state_->send = std::move(send);
}

void CommandReply::operator()(CommandResult result) const
{
    std::call_once(state_->once, [&] {
        state_->answered = true;
        state_->send(std::move(result));
    });
}

bool CommandReply::answered() const { return state_->answered; }

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string command_not_allowed(std::string_view name)
{
    return fmt::format("Command {} not allowed by ACL", name);
}

void CommandRegistry::add(std::string name, CommandHandler handler)
{
    std::lock_guard lock(mutex_);
    handlers_[std::move(name)] = std::make_shared<const CommandHandler>(std::move(handler));
}

void CommandRegistry::add_sync(std::string name, std::function<CommandResult(const CommandRequest&)> handler)
{
    add(std::move(name), [handler = std::move(handler)](CommandRequest& request) {
        request.reply(handler(request));
    });
}

bool CommandRegistry::contains(std::string_view name) const
{
    std::lock_guard lock(mutex_);
    return handlers_.contains(name);
}

void CommandRegistry::dispatch(CommandRequest request, std::string_view page_uri, const PageAccessRules& rules,
                               const asio::any_io_executor& executor) const
{
    if (!check_page_request(rules, request.name, request.window_label, page_uri)) {
        request.reply(std::unexpected(command_not_allowed(request.name)));
        return;
    }
    std::shared_ptr<const CommandHandler> handler;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = handlers_.find(request.name); found != handlers_.end())
            handler = found->second;
    }
    if (!handler) {
        request.reply(std::unexpected(command_not_found(request.name)));
        return;
    }
    if (!executor) {
        static const auto log = ov::log::get("ov_webview::commands");
        log->error("Command {} has nowhere to run (no executor) [{}]", request.name, ov::Code::Wv02);
        request.reply(std::unexpected(fmt::format("Command {} failed", request.name)));
        return;
    }
    asio::post(executor, [handler, request = std::move(request)]() mutable {
        // A handler that throws is a bug; the page still gets its answer.
        try {
            (*handler)(request);
        } catch (const std::exception& e) {
            static const auto log = ov::log::get("ov_webview::commands");
            log->error("Command {} failed unexpectedly ({}) [{}]", request.name, e.what(), ov::Code::Wv02);
            request.reply(std::unexpected(fmt::format("Command {} failed", request.name)));
        }
    });
}

} // namespace ov::webview
