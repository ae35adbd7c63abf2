#include "app/recording/microphone_watcher.hpp"

#include "core/log/log.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace ov::app::recording {

MicrophoneWatcher::MicrophoneWatcher(MicrophoneWatchOptions options)
    : thread_("ov-microphones", [options = std::move(options)](std::stop_token stop) {
          static const auto log = ov::log::get("orvane_lib::recording::capture");
          std::optional<MicrophoneList> previous;
          std::mutex mutex;
          std::condition_variable_any sleep;
          while (!stop.stop_requested()) {
              auto list = options.list();
              if (!options.alive())
                  return;
              if (list != previous) {
                  options.keep(list);
                  options.kept();
                  if (previous) {
                      log->info("Microphone list changed ({} devices)", list.size());
                      options.changed();
                  }
                  previous = std::move(list);
              }
              {
                  std::unique_lock lock(mutex);
                  sleep.wait_for(lock, stop, options.interval, [] { return false; });
              }
              if (!stop.stop_requested())
                  options.until_changed(stop);
          }
      })
{
}

} // namespace ov::app::recording
