#pragma once

// Links leave the application only through here: the link guard decides
// whether a web or mail link may be opened at all, and the opener hands an
// allowed one to the desktop's URL launcher without waiting for it.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app::host {

// The hosts pages may send the user to; their subdomains count too.
std::span<const std::string_view> link_host_allow_list();
// The one address a mail link may name.
std::string_view support_address();

// Allowed: the link as it was read, the one text to hand on. Refused: the
// reason ("Invalid URL", "Only HTTPS URLs are allowed" …). Links that readers
// could take apart differently (a backslash, a user name, a "%", control
// characters or spaces before the host ends) are refused as invalid.
std::expected<std::string, std::string> check_external_url(std::string_view url);

// One launcher command: the program and its arguments.
using LauncherCommand = std::vector<std::string>;
// xdg-open, gio open, gnome-open, kde-open, in that order.
std::vector<LauncherCommand> launcher_commands(std::string_view url);

// Starts the first launcher that can be started, with the environment every
// child process gets and the null device as its input and output; the launcher
// is reaped on a thread of its own. The error is the last start failure.
std::expected<void, std::string> open_external(std::string_view url);

// Check, then open what the check read; both outcomes are only logged.
void open_link_if_allowed(std::string_view url);

} // namespace ov::app::host
