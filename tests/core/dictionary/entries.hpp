#pragma once

#include "core/config/user_config.hpp"

#include <string>

namespace ov::core::dictionary::test {

inline DictionaryEntry word(std::string incorrect, std::string correction, bool case_sensitive = false)
{
    return {.id = "w-" + incorrect, .incorrect = std::move(incorrect), .correction = std::move(correction),
            .matchMode = MatchMode::Word, .caseSensitive = case_sensitive};
}

inline DictionaryEntry exact(std::string incorrect, std::string correction, bool case_sensitive = false)
{
    return {.id = "e-" + incorrect, .incorrect = std::move(incorrect), .correction = std::move(correction),
            .matchMode = MatchMode::Exact, .caseSensitive = case_sensitive};
}

inline DictionaryEntry smart(std::string incorrect, std::string correction, bool case_sensitive = false)
{
    return {.id = "s-" + incorrect, .incorrect = std::move(incorrect), .correction = std::move(correction),
            .matchMode = MatchMode::Smart, .caseSensitive = case_sensitive};
}

} // namespace ov::core::dictionary::test
