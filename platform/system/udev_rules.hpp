#pragma once

// The udev rules that give the account of the active local session its input
// devices, and the two privileged scripts that install and remove them. The
// scripts are built from these constants alone: nothing from outside the
// program ever becomes part of a text run as administrator.

#include <string>
#include <string_view>

namespace ov::platform::system {

inline constexpr std::string_view kInputRuleFile = "/etc/udev/rules.d/60-orvane-input.rules";
// Left by the earlier setup, which opened the devices to every account.
inline constexpr std::string_view kUinputRuleFile = "/etc/udev/rules.d/99-orvane-uinput.rules";
inline constexpr std::string_view kUinputRuleLine =
    R"(KERNEL=="uinput", SUBSYSTEM=="misc", TAG+="uaccess", OPTIONS+="static_node=uinput")";
inline constexpr std::string_view kInputRuleLine = R"(KERNEL=="event*", SUBSYSTEM=="input", TAG+="uaccess")";

// Writes both rule lines into the input rule file, deletes the earlier rule
// file, takes the device nodes from other accounts and applies the rules.
std::string udev_setup_script();
// Deletes both rule files and reloads the rules.
std::string udev_removal_script();
// What a user can run in a terminal when the setup cannot run itself.
std::string udev_manual_instructions();

} // namespace ov::platform::system
