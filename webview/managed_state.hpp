#pragma once

// The application's one shared object, put in once and reached by command
// handlers and hooks.

#include <memory>
#include <mutex>
#include <typeindex>

namespace ov::webview {

class ManagedState {
public:
    // Only the first call takes effect; later ones answer false.
    template <class T>
    bool manage(std::shared_ptr<T> value)
    {
        std::lock_guard lock(mutex_);
        if (value_)
            return false;
        type_ = typeid(T);
        value_ = std::move(value);
        return true;
    }

    // The object, or null when none was put in or it is of another type.
    template <class T>
    std::shared_ptr<T> get() const
    {
        std::lock_guard lock(mutex_);
        if (!value_ || type_ != std::type_index(typeid(T)))
            return nullptr;
        return std::static_pointer_cast<T>(value_);
    }

private:
    mutable std::mutex mutex_;
    std::type_index type_ = typeid(void);
    std::shared_ptr<void> value_;
};

} // namespace ov::webview
