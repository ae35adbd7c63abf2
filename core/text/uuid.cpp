#include "core/text/uuid.hpp"

#include <uuid/uuid.h>

namespace ov::text {

std::string random_uuid()
{
    uuid_t raw;
    // uuid_generate_random reads the kernel's random source.
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_lower(raw, text);
    return std::string(text, 36);
}

} // namespace ov::text
