#include "hotkey/capture.hpp"

#include <algorithm>
#include <array>

namespace ov::hotkey {

std::expected<CapturedKey, ov::core::async::WaitError> recv_capture_event(CaptureChannel::Receiver& keys,
                                                                          std::optional<Instant> deadline)
{
    return deadline ? keys.recv_until(*deadline) : keys.recv_blocking();
}

std::optional<int> modifier_order(std::string_view name)
{
    static constexpr std::array<std::string_view, 6> kOrder{"CommandOrControl", "Control", "AltGr",
                                                            "Alt",              "Shift",   "Super"};
    const auto at = std::ranges::find(kOrder, name);
    if (at == kOrder.end())
        return std::nullopt;
    return static_cast<int>(at - kOrder.begin());
}

void sort_captured_modifiers(std::vector<std::string>& names)
{
    std::ranges::stable_sort(names, {}, [](const std::string& name) { return modifier_order(name).value_or(-1); });
}

} // namespace ov::hotkey
