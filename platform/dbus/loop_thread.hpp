#pragma once

// A named thread that runs a GLib main loop on a context of its own, for
// D-Bus objects, signal subscriptions, settings and file monitors whose
// callbacks must not run on the application's main loop. Dropping it quits
// the loop (through a source on its context, so a stop that comes before the
// loop runs is not lost) and joins the thread.

#include "core/async/named_thread.hpp"
#include "core/base/owned.hpp"

#include <glib.h>

#include <functional>
#include <memory>
#include <string>

namespace ov::platform::dbus {

using MainContext = Owned<GMainContext, g_main_context_unref>;

class LoopThread {
public:
    // Runs on the thread with the context as its default; what it answers is
    // kept until the loop ends. Nothing: the loop is not run and the thread ends.
    using Setup = std::function<std::shared_ptr<void>(GMainLoop* loop)>;

    // Throws std::system_error when the system refuses the thread.
    LoopThread(std::string name, Setup setup, MainContext context = MainContext(g_main_context_new()));
    ~LoopThread();

    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

private:
    MainContext context_;
    Owned<GMainLoop, g_main_loop_unref> loop_;
    ov::core::async::NamedThread thread_;
};

} // namespace ov::platform::dbus
