// config.json as found at start: read, repaired or backed up, then written again.

#include "core/config/settings_load.hpp"
#include "core/fs/atomic_write.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Flushing each run to disk would make the run a disk benchmark.
    static const auto no_fsync = ov::core::detail::replace_fsync_for_testing([](int) { return 0; });
    (void)no_fsync;
    static const fs::path folder = fs::temp_directory_path() / ("orvane-fuzz-settings-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "config.json", std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                                    static_cast<std::streamsize>(size));
    auto settings = ov::core::load_settings(folder, "1.6.5");
    (void)settings->update([](ov::core::UserConfig&, ov::core::SyncState&) {}, ov::core::SaveMode::Always);
    return 0;
}
