#include "core/config/entry_id.hpp"

#include <uuid/uuid.h>

namespace ov::core {

std::string generate_entry_id()
{
    uuid_t raw;
    // uuid_generate_random reads the kernel's random source.
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_lower(raw, text);
    return std::string(text, 36);
}

} // namespace ov::core
