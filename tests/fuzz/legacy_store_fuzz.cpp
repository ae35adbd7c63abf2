// The earlier generation's LevelDB store, read through its private copy. The
// input is the store's files one after another, each as its name, a zero
// byte, its length in four bytes (little-endian) and its bytes; names other
// than LevelDB's own letters, digits, "." and "-" are skipped.

#include "app/commands/storage.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

bool plain_name(std::string_view name)
{
    if (name.empty() || name.size() > 32 || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '-'))
            return false;
    return true;
}

void write_files(std::string_view input, const fs::path& store)
{
    while (!input.empty()) {
        const auto end = input.find('\0');
        if (end == std::string_view::npos || input.size() < end + 5)
            return;
        const auto name = input.substr(0, end);
        const auto* length_bytes = reinterpret_cast<const unsigned char*>(input.data() + end + 1);
        const std::size_t length = length_bytes[0] | (length_bytes[1] << 8) | (length_bytes[2] << 16) |
                                   (static_cast<std::size_t>(length_bytes[3]) << 24);
        input.remove_prefix(end + 5);
        const auto bytes = input.substr(0, length);
        input.remove_prefix(bytes.size());
        if (plain_name(name))
            std::ofstream(store / name, std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fs::path product = fs::temp_directory_path() / ("orvane-fuzz-legacy-" + std::to_string(::getpid()));
    const fs::path store = product / "Local Storage" / "leveldb";
    fs::remove_all(product);
    fs::create_directories(store);
    write_files(std::string_view(reinterpret_cast<const char*>(data), size), store);
    (void)ov::app::commands::read_legacy_local_storage(
        product, {"transcriptionHistory", "orvaneFirstRunVersion", "orvaneHistoryShowChanges", "名前"});
    return 0;
}
