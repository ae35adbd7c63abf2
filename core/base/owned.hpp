#pragma once

#include <memory>

namespace ov {

// One owner for every C handle: Owned<xcb_connection_t, xcb_disconnect>,
// Owned<GVariant, g_variant_unref>, Owned<char, free> …
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const
    {
        if (p)
            Free(p);
    }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, Deleter<Free>>;

} // namespace ov
