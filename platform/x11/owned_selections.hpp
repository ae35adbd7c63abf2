#pragma once

#include <xcb/xproto.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ov::platform::x11 {

// Offered bytes are shared, so a reply or an INCR transfer in progress keeps
// them alive when the list is replaced.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct OfferedFormat {
    xcb_atom_t target = XCB_ATOM_NONE;
    SharedBytes bytes;
};

using FormatList = std::vector<OfferedFormat>;

// What the process offers per selection atom. The lock is held only to store,
// copy or remove a list, never across an X request.
class OwnedSelections {
public:
    void store(xcb_atom_t selection, FormatList formats)
    {
        auto list = std::make_shared<const FormatList>(std::move(formats));
        std::lock_guard lock(mutex_);
        lists_[selection] = std::move(list);
    }

    std::shared_ptr<const FormatList> find(xcb_atom_t selection) const
    {
        std::lock_guard lock(mutex_);
        const auto it = lists_.find(selection);
        return it == lists_.end() ? nullptr : it->second;
    }

    void remove(xcb_atom_t selection)
    {
        std::lock_guard lock(mutex_);
        lists_.erase(selection);
    }

private:
    mutable std::mutex mutex_;
    std::map<xcb_atom_t, std::shared_ptr<const FormatList>> lists_;
};

} // namespace ov::platform::x11
