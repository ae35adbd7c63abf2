#pragma once

// A rig on which the program has been used before: signed in once through its
// own page (under WebDriver, against the stand-in account), so that every
// later start restores the sign-in, with the first-run stage seen.

#include "support/desktop_rig.hpp"
#include "support/environment.hpp"

#include <expected>
#include <string>

namespace ov::bench {

// Signs in through the page of `executable` and waits until the sign-in is
// stored and that program has gone. Empty on success, else what went wrong.
// The rig needs the stand-in with a StandInAccount on it.
std::string sign_in_once(ov::test::DesktopRig& rig, const std::string& executable);

// The environment of the measured program: the rig's and the web engine's, without the
// rig's switch that keeps the engine from compositing (the program makes that choice itself).
ov::test::Environment program_environment(const ov::test::DesktopRig& rig);

// The environment of a later start: the program's and the returning profile's.
ov::test::Environment returning_environment(const ov::test::DesktopRig& rig);

// True while a process runs `executable`.
bool program_running(const std::string& executable);

// The program measured: `built` (this tree's), unless ORVANE_BENCH_PROGRAM names
// another build, so that one bench binary can measure an older build beside its own.
// A copy needs the folders the program loads beside itself (its page-process module
// and its resources): without them it is not the program a user runs, and the error
// says so.
std::expected<std::string, std::string> program_under_test(const std::string& built);

} // namespace ov::bench
