// The fallback sign-in file and the session texts it holds.

#include "backend/fallback_file.hpp"
#include "backend/session.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto session = ov::backend::read_stored_session(bytes))
        (void)ov::backend::read_stored_session(ov::backend::write_session(*session));
    const auto map = ov::backend::parse_fallback_file(bytes, /*quiet=*/true);
    if (!map)
        return 0;
    for (const auto& [key, text] : *map)
        if (text)
            (void)ov::backend::read_stored_session(*text);
    (void)ov::backend::parse_fallback_file(ov::backend::serialize_fallback_file(*map), true);
    return 0;
}
