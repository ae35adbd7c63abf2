#pragma once

// What the interactive hotkey capture needs: the keys the dispatcher diverts
// to it, and the order in which the captured modifier names are written.

#include "hotkey/binding_table.hpp"
#include "hotkey/hold_controller.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ov::hotkey {

// The next diverted key; TimedOut once `deadline` passes (never without one),
// Closed when no sender is left.
std::expected<CapturedKey, ov::core::async::WaitError> recv_capture_event(CaptureChannel::Receiver& keys,
                                                                          std::optional<Instant> deadline);

// "CommandOrControl" 0, "Control" 1, "AltGr" 2, "Alt" 3, "Shift" 4, "Super" 5; none for other names.
std::optional<int> modifier_order(std::string_view name);

// Names without an order value first, then ascending by it; ties keep their order.
void sort_captured_modifiers(std::vector<std::string>& names);

} // namespace ov::hotkey
