#include "core/config/entry_id.hpp"

#include "core/text/uuid.hpp"

namespace ov::core {

std::string generate_entry_id()
{
    return text::random_uuid();
}

} // namespace ov::core
