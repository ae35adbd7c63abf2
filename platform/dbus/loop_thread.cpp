/*
 * Runs a GLib main loop on its own thread from construction until destruction, with setup, loop
 * and cleanup all on that thread.
 */
#include "platform/dbus/loop_thread.hpp"

namespace ov::platform::dbus {

LoopThread::LoopThread(std::string name, Setup setup, MainContext context)
    : context_(std::move(context)),
      loop_(g_main_loop_new(context_.get(), FALSE)),
      thread_(std::move(name), [context = context_.get(), loop = loop_.get(), setup = std::move(setup)] {
          if (!g_main_context_acquire(context))
              return;
          g_main_context_push_thread_default(context);
          if (auto held = setup(loop)) {
              g_main_loop_run(loop);
              // Released while the context is still the thread's default; the iterations below
              // then run what the release queued.
              held.reset();
          }
          while (g_main_context_iteration(context, FALSE)) {
          }
          g_main_context_pop_thread_default(context);
          g_main_context_release(context);
      })
{
}

LoopThread::~LoopThread()
{
    // The source holds its own reference to the loop, because it may stay undispatched if setup
    // returned nothing and the loop never ran.
    Owned<GSource, g_source_unref> quit(g_idle_source_new());
    g_source_set_callback(
        quit.get(),
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop_.get()), [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
    g_source_attach(quit.get(), context_.get());
    thread_.join();
}

} // namespace ov::platform::dbus
