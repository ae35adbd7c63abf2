#include "core/config/user_config.hpp"

#include <algorithm>

namespace ov::core {

bool JsonEqual::operator()(const Json& a, const Json& b) const
{
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size())
            return false;
        return std::ranges::all_of(a.items(), [&](const auto& item) {
            const auto it = b.find(item.key());
            return it != b.end() && (*this)(item.value(), *it);
        });
    }
    if (a.is_array() && b.is_array()) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), b.end(), *this);
    }
    return a == b;
}

UserConfig default_user_config() { return UserConfig{}; }

} // namespace ov::core
