/*
 * Puts together the shell texts that install and remove the device rules, and the same setup as
 * instructions for a terminal. The scripts are single lines joined with "&&", so the first failing
 * command stops the rest and its status becomes the script's.
 */
#include "platform/system/udev_rules.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>

namespace ov::platform::system {

std::string udev_setup_script()
{
    // The first echo overwrites the rule file and the second appends, so a repeated setup leaves
    // the same two lines. The braces confine "|| true" to modprobe; without them it would also
    // hide a failure of the commands before it.
    const std::array<std::string, 8> commands{
        fmt::format("rm -f {}", kUinputRuleFile),
        fmt::format("echo '{}' > {}", kUinputRuleLine, kInputRuleFile),
        fmt::format("echo '{}' >> {}", kInputRuleLine, kInputRuleFile),
        // A kernel with uinput built in has no module to load.
        "{ modprobe uinput || true; }",
        "chmod o-rw /dev/uinput /dev/input/event*",
        "udevadm control --reload-rules",
        "udevadm trigger",
        "udevadm settle",
    };
    return fmt::format("{}", fmt::join(commands, " && "));
}

std::string udev_removal_script()
{
    const std::array<std::string, 3> commands{
        fmt::format("rm -f {} {}", kInputRuleFile, kUinputRuleFile),
        "udevadm control --reload-rules",
        "udevadm trigger",
    };
    return fmt::format("{}", fmt::join(commands, " && "));
}

std::string udev_manual_instructions()
{
    // "sudo tee" does the writing because a plain ">" would be opened by the user's own shell,
    // without administrator rights.
    const std::array<std::string, 14> lines{
        "To enable Wayland support, Orvane needs:",
        "1. Permission to create virtual input devices (to type text)",
        "2. Permission to monitor input devices (to detect hotkeys)",
        "",
        "Please run the following commands:",
        "",
        fmt::format("  sudo rm -f {}", kUinputRuleFile),
        fmt::format("  echo '{}' | sudo tee {}", kUinputRuleLine, kInputRuleFile),
        fmt::format("  echo '{}' | sudo tee -a {}", kInputRuleLine, kInputRuleFile),
        "  sudo modprobe uinput",
        "  sudo udevadm control --reload-rules",
        "  sudo udevadm trigger",
        "",
        "Then quit and reopen Orvane.",
    };
    return fmt::format("{}", fmt::join(lines, "\n"));
}

} // namespace ov::platform::system
