#include "hotkey/dispatcher.hpp"

namespace ov::hotkey {

void run_dispatcher(DispatchChannel::Receiver messages, std::shared_ptr<BindingTable> table,
                    EventCallback callback)
{
    while (auto message = messages.recv_blocking())
        table->dispatch(*message, callback);
}

} // namespace ov::hotkey
