#include "hotkey/binding_table.hpp"

#include "hotkey/modifier_match.hpp"

#include <algorithm>
#include <iterator>

namespace ov::hotkey {

namespace {

// The back and forward buttons count as Mouse4 and Mouse5.
KeyCode normalise(KeyCode code)
{
    if (code == kMouseForward)
        return kMouseExtra;
    if (code == kMouseBack)
        return kMouseSide;
    return code;
}

} // namespace

void BindingTable::add(std::uint32_t id, Accelerator accelerator, bool exact_modifiers)
{
    std::lock_guard lock(mutex_);
    bindings_.insert_or_assign(id, Binding{std::move(accelerator), exact_modifiers, false});
}

bool BindingTable::remove(std::uint32_t id)
{
    std::lock_guard lock(mutex_);
    return bindings_.erase(id) > 0;
}

BindingTable::CaptureStart BindingTable::begin_capture(CaptureChannel::Sender capture)
{
    std::lock_guard lock(mutex_);
    capture_.emplace(std::move(capture));
    for (auto& [id, binding] : bindings_)
        binding.is_down = false;
    CaptureStart start{++capture_generation_, {}};
    std::ranges::copy_if(held_, std::back_inserter(start.held_modifiers), is_modifier_key);
    return start;
}

void BindingTable::end_capture()
{
    std::lock_guard lock(mutex_);
    capture_.reset();
}

void BindingTable::end_capture(std::uint64_t generation)
{
    std::lock_guard lock(mutex_);
    if (generation == capture_generation_)
        capture_.reset();
}

bool BindingTable::capture_active() const
{
    std::lock_guard lock(mutex_);
    return capture_.has_value();
}

std::uint64_t BindingTable::capture_generation() const
{
    std::lock_guard lock(mutex_);
    return capture_generation_;
}

void BindingTable::dispatch(const DispatchMessage& message, const EventCallback& callback)
{
    if (const auto* activation = std::get_if<ActivationMessage>(&message)) {
        callback(activation->kind, activation->id);
        return;
    }
    const auto& key = std::get<KeyMessage>(message);
    for (const auto& event : key_event(key.code, key.pressed))
        callback(event.kind, event.id);
}

std::vector<HotkeyEvent> BindingTable::key_event(KeyCode code, bool pressed)
{
    code = normalise(code);
    std::vector<HotkeyEvent> events;
    std::lock_guard lock(mutex_);
    const auto at = std::ranges::find(held_, code);
    if (pressed) {
        if (at != held_.end())
            return events; // auto-repeat: no effect at all, not even on a capture
        held_.push_back(code);
    } else if (at != held_.end()) {
        held_.erase(at);
    }
    if (capture_) {
        capture_->send(CapturedKey{code, pressed, is_modifier_key(code)});
        return events;
    }
    if (pressed)
        press(code, events);
    else
        release(code, events);
    return events;
}

void BindingTable::press(KeyCode code, std::vector<HotkeyEvent>& events)
{
    const bool modifier = is_modifier_key(code);
    const bool only_modifiers = std::ranges::all_of(held_, is_modifier_key);
    for (auto& [id, binding] : bindings_) {
        const auto& accelerator = binding.accelerator;
        if (binding.is_down) {
            if (!accelerator.key && !modifier)
                events.push_back({HotkeyEventKind::OtherKey, id});
            continue;
        }
        const bool matches =
            accelerator.key ? *accelerator.key == code &&
                                  modifiers_satisfied(accelerator.modifiers, binding.exact_modifiers, held_)
                            : modifier && only_modifiers && modifiers_satisfied(accelerator.modifiers, true, held_);
        if (matches) {
            binding.is_down = true;
            events.push_back({HotkeyEventKind::Pressed, id});
        }
    }
}

void BindingTable::release(KeyCode code, std::vector<HotkeyEvent>& events)
{
    const bool modifier = is_modifier_key(code);
    for (auto& [id, binding] : bindings_) {
        if (!binding.is_down)
            continue;
        const auto& accelerator = binding.accelerator;
        if (accelerator.key == code || (modifier && !modifiers_satisfied(accelerator.modifiers, false, held_))) {
            binding.is_down = false;
            events.push_back({HotkeyEventKind::Released, id});
        }
    }
}

} // namespace ov::hotkey
