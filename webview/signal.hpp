#pragma once

// A GObject signal connection that disconnects itself when it goes away, and
// a GLib source that is removed when its handle goes away.

#include <glib-object.h>

#include <functional>
#include <memory>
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

// Runs a function once on the default main context when it is next idle, at
// the default priority; going away first calls it off. Main thread only.
class IdleCall {
public:
    IdleCall() = default;
    explicit IdleCall(std::function<void()> call) : pending_(std::make_unique<Pending>())
    {
        pending_->call = std::move(call);
        pending_->id = g_idle_add_full(G_PRIORITY_DEFAULT, &IdleCall::run, pending_.get(), nullptr);
    }
    ~IdleCall() { cancel(); }

    IdleCall(const IdleCall&) = delete;
    IdleCall& operator=(const IdleCall&) = delete;
    IdleCall(IdleCall&&) noexcept = default;
    IdleCall& operator=(IdleCall&& other) noexcept
    {
        if (this != &other) {
            cancel();
            pending_ = std::move(other.pending_);
        }
        return *this;
    }

    bool pending() const { return pending_ && pending_->id != 0; }
    void cancel()
    {
        if (pending())
            g_source_remove(pending_->id);
        pending_.reset();
    }

private:
    struct Pending {
        std::function<void()> call;
        guint id = 0;
    };

    static gboolean run(gpointer data)
    {
        auto* pending = static_cast<Pending*>(data);
        pending->id = 0;
        // The call may end the handle's owner, and with it `pending`.
        auto call = std::move(pending->call);
        call();
        return G_SOURCE_REMOVE;
    }

    std::unique_ptr<Pending> pending_;
};

} // namespace ov::webview
