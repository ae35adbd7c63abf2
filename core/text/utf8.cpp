#include "core/text/utf8.hpp"

#include <unicode/ustring.h>

#include <climits>

namespace ov::text {

bool is_valid_utf8(std::string_view bytes)
{
    if (bytes.size() > INT32_MAX)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // Pre-flighting only measures; invalid input reports U_INVALID_CHAR_FOUND.
    u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status);
}

} // namespace ov::text
