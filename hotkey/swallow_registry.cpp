/*
 * Keeps the list of roles for each combination in step with the grab service, changing both under
 * one mutex, so that an id in the map has a successful grab and at least one role.
 */
#include "hotkey/swallow_registry.hpp"

#include <algorithm>

namespace ov::hotkey {

SwallowResult SwallowRegistry::add(GrabRole role, const GrabKey& key)
{
    std::lock_guard lock(mutex_);
    if (auto held = grabs_.find(key.id); held != grabs_.end()) {
        // A role may be listed twice and then needs two `remove` calls.
        held->second.push_back(role);
        return SwallowAdded{};
    }
    auto grabbed = grabber_->register_grab(key);
    if (!grabbed) {
        if (grabbed.error().already_registered)
            return SwallowTaken{};
        return SwallowFailed{std::move(grabbed.error().text)};
    }
    // Stored only after success, so a refused grab leaves no entry and a later `add` asks the
    // service again.
    grabs_.emplace(key.id, std::vector{role});
    return SwallowAdded{};
}

void SwallowRegistry::remove(GrabRole role, const GrabKey& key)
{
    std::lock_guard lock(mutex_);
    auto held = grabs_.find(key.id);
    if (held == grabs_.end())
        return;
    auto& roles = held->second;
    auto first = std::ranges::find(roles, role);
    if (first == roles.end())
        return;
    roles.erase(first);
    if (roles.empty()) {
        grabs_.erase(held);
        grabber_->unregister_grab(key);
    }
}

bool SwallowRegistry::holds(std::uint32_t id) const
{
    std::lock_guard lock(mutex_);
    return grabs_.contains(id);
}

std::vector<GrabRole> SwallowRegistry::roles(std::uint32_t id) const
{
    std::lock_guard lock(mutex_);
    auto held = grabs_.find(id);
    // A copy, which the caller can walk after the lock is gone.
    return held == grabs_.end() ? std::vector<GrabRole>{} : held->second;
}

} // namespace ov::hotkey
