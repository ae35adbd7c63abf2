// The application's command registration against its lists of names: every
// listed command is in the framework's table once set-up has registered them.

#include "app/command_table/page_commands.hpp"
#include "app/dispatcher.hpp"
#include "app/hotkeys_setup.hpp"
#include "app/wayland.hpp"

#include "support/desktop_rig.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

#include "setup_rig.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace ov::app {
namespace {

TEST(CommandRegistration, EveryListedCommandIsInTheFrameworksTable)
{
    const ov::test::DesktopRig rig{{.display = true}};
    const ov::test::ScopedEnv env{rig.environment()};
    const ov::test::TempDir dir;
    SetupRig setup(dir.path());
    register_commands(setup.app, {.hotkeys = hotkey_command_context(setup.app),
                                  .wayland = wayland_command_contexts(setup.app),
                                  .first_run = {}});

    const auto& table = setup.framework.commands();
    for (const auto list : {std::span<const std::string_view>(command_table::kPageCommands),
                            std::span<const std::string_view>(command_table::kUncalledCommands)})
        for (const auto name : list)
            EXPECT_TRUE(table.contains(name)) << name << " is listed but not registered";
}

} // namespace
} // namespace ov::app
