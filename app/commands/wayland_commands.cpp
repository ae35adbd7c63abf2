#include "app/commands/wayland_commands.hpp"
#include "app/command_table/command_table.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"

#include <exception>

namespace ov::app::commands {

namespace {

using ov::webview::CommandResult;
using ov::webview::Json;

asio::awaitable<CommandResult> run_setup_command(ov::core::async::Runtime& runtime, WaylandSetupContext context)
{
    co_await run_wayland_setup_blocking(runtime, std::move(context), true);
    co_return nullptr;
}

asio::awaitable<CommandResult> run_undo_command(ov::core::async::Runtime& runtime, WaylandSetupContext context)
{
    auto remove = [context = std::move(context)] { remove_wayland_setup(context); };
    try {
        co_await runtime.spawn_blocking(remove);
    } catch (...) {
        // The page only waits for the end; the dialogs told the user what happened.
    }
    co_return nullptr;
}

template <class Work>
asio::awaitable<CommandResult> run_keyboard_command(ov::core::async::Runtime& runtime, Work work)
{
    try {
        co_return co_await runtime.spawn_blocking(work);
    } catch (const std::exception& failure) {
        co_return std::unexpected(std::string(failure.what()));
    }
}

asio::awaitable<CommandResult> run_test_paste_command(ov::core::async::Runtime& runtime, TestPasteContext context)
{
    co_return co_await test_wayland_paste(runtime, std::move(context));
}

} // namespace

asio::awaitable<void> run_wayland_setup_blocking(ov::core::async::Runtime& runtime, WaylandSetupContext context,
                                                 bool user_requested)
{
    auto install = [context = std::move(context), user_requested] { install_wayland_setup(context, user_requested); };
    try {
        co_await runtime.spawn_blocking(install);
    } catch (...) {
        ov::log::get("orvane_lib::wayland_setup")
            ->error("Wayland support check stopped unexpectedly [{}]", ov::Code::Wl01);
    }
}

void register_commands(command_table::CommandTable& table, WaylandCommandContexts contexts)
{
    auto& runtime = table.runtime();
    table.add_async("run_wayland_setup",
                    [&runtime, setup = contexts.setup](Json) { return run_setup_command(runtime, setup()); });
    table.add_async("run_wayland_undo",
                    [&runtime, setup = contexts.setup](Json) { return run_undo_command(runtime, setup()); });
    table.add_async("get_wayland_dependency_status", [&runtime, keyboard = contexts.keyboard](Json) {
        auto work = [context = keyboard()]() -> CommandResult { return get_wayland_dependency_status(context); };
        return run_keyboard_command(runtime, std::move(work));
    });
    table.add_async("request_keyboard_control", [&runtime, keyboard = contexts.keyboard](Json) {
        auto work = [context = keyboard()]() -> CommandResult {
            return Json{{"granted", request_keyboard_portal(context)}};
        };
        return run_keyboard_command(runtime, std::move(work));
    });
    table.add_async("test_wayland_paste", [&runtime, test_paste = contexts.test_paste](Json) {
        return run_test_paste_command(runtime, test_paste());
    });
}

} // namespace ov::app::commands
