#pragma once

// The book of the combinations grabbed through the key-grab service, with the
// roles that want each kept grabbed: the first role grabs, the last to leave
// releases, and grab events go to every role listed.

#include "hotkey/key_grabber.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace ov::hotkey {

enum class GrabRole : std::uint8_t { Recording = 0, Secondary = 1, Repaste = 2 };

struct SwallowAdded {};
struct SwallowTaken {};
struct SwallowFailed {
    std::string text;
};
using SwallowResult = std::variant<SwallowAdded, SwallowTaken, SwallowFailed>;

class SwallowRegistry {
public:
    explicit SwallowRegistry(std::shared_ptr<KeyGrabber> grabber) : grabber_(std::move(grabber)) {}

    // The grab service is asked, under the lock, only for a combination not yet held.
    SwallowResult add(GrabRole role, const GrabKey& key);
    // Forgets the first occurrence of `role`; the last one out releases the grab.
    void remove(GrabRole role, const GrabKey& key);
    bool holds(std::uint32_t id) const;
    std::vector<GrabRole> roles(std::uint32_t id) const;

private:
    const std::shared_ptr<KeyGrabber> grabber_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::vector<GrabRole>> grabs_;
};

} // namespace ov::hotkey
