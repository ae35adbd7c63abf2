#pragma once

// The dispatcher thread of one start of the hotkey service. The started
// backend's threads send their key and activation messages on the start's
// channel; the dispatcher reads them in order and matches them in that start's
// binding table.

#include "core/async/blocking_channel.hpp"
#include "hotkey/binding_table.hpp"

#include <memory>

namespace ov::hotkey {

using DispatchChannel = ov::core::async::BlockingChannel<DispatchMessage>;

// The body of `ov-hotkey-dispatch`: returns once no sender of the channel is left.
void run_dispatcher(DispatchChannel::Receiver messages, std::shared_ptr<BindingTable> table,
                    EventCallback callback);

} // namespace ov::hotkey
