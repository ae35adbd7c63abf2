#pragma once

// A GObject signal connection that disconnects itself when it goes away.

#include <glib-object.h>

#include <utility>

namespace ov::webview {

class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data)
        : instance_(G_OBJECT(instance)), id_(g_signal_connect(instance, signal, callback, data))
    {
        g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
    }
    ~SignalConnection() { reset(); }

    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
    SignalConnection& operator=(SignalConnection&& other) noexcept
    {
        if (this != &other) {
            reset();
            if ((instance_ = std::exchange(other.instance_, nullptr)))
                g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
            id_ = std::exchange(other.id_, 0);
            if (instance_)
                g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&other.instance_));
        }
        return *this;
    }

    void reset()
    {
        if (instance_) {
            g_signal_handler_disconnect(instance_, id_);
            g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
        }
        instance_ = nullptr;
        id_ = 0;
    }

private:
    GObject* instance_ = nullptr;
    gulong id_ = 0;
};

template <class T>
void unref_object(T* object) { g_object_unref(object); }

} // namespace ov::webview
