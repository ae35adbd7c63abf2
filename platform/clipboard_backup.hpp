#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ov::platform {

// No selection item is read past this many bytes, on X11 (in one property or
// by INCR) or through data-control.
inline constexpr std::size_t kMaxSelectionBytes = 64 * 1024 * 1024;

// One saved format of the regular clipboard: the target or MIME name as the
// owner offered it, and its bytes.
struct ClipboardItem {
    std::string format;
    std::vector<std::uint8_t> data;
    bool operator==(const ClipboardItem&) const = default;
};

// Everything saved from the regular clipboard before a paste. It is handed
// back unchanged to the restore of the backend that made it.
struct ClipboardBackup {
    std::vector<ClipboardItem> items;
    bool operator==(const ClipboardBackup&) const = default;
};

} // namespace ov::platform
