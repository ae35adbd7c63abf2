// A page's command message as the page-message handler reads it, its
// arguments through the argument reader, and a settings patch laid over the
// settings as update_config does.

#include "core/command/arguments.hpp"
#include "core/config/manager.hpp"
#include "core/config/settings_patch.hpp"
#include "core/json/bounded_parse.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Json = nlohmann::ordered_json;
    static const fs::path folder = fs::temp_directory_path() / ("orvane-fuzz-patch-" + std::to_string(::getpid()));
    const auto parsed = ov::json::parse_shallow<Json>(std::string_view(reinterpret_cast<const char*>(data), size));
    if (parsed.too_deep || !parsed.value.is_object())
        return 0;
    const auto args_it = parsed.value.find("args");
    const Json args = args_it != parsed.value.end() && args_it->is_object() ? *args_it : Json::object();
    const ov::command::Arguments reader("update_config", args);
    (void)reader.text("text");
    (void)reader.texts("list");
    (void)reader.integer("number");
    (void)reader.optional_boolean("flag");
    auto partial = reader.value("partial");
    if (!partial)
        return 0;
    fs::create_directories(folder);
    ov::core::ConfigManager settings(folder / "config.json", "1.6.5", ov::core::UserConfig{}, ov::core::SyncState{});
    (void)ov::core::apply_settings_patch(settings, *partial);
    return 0;
}
