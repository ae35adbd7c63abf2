// An installed application's desktop entry, read into the index of names
// as the scan reads it, then looked up; its Exec line split as launchers do.

#include "platform/focused_app/desktop_entries.hpp"
#include "platform/focused_app/exec_command.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ov::platform::focused_app;
    static const fs::path folder = fs::temp_directory_path() / ("orvane-fuzz-entries-" + std::to_string(::getpid()));
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fs::create_directories(folder);
    std::ofstream(folder / "org.example.App.desktop", std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    const auto index = scan_desktop_entries({folder});
    (void)find_desktop_entry(index, "org.example.App", {});
    (void)find_desktop_entry(index, "app", {});
    (void)split_exec_command(text);
    return 0;
}
