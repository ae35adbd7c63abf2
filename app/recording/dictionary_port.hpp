#pragma once

// What correction learning offers the dictionary after a take: one learned
// suggestion at a time, shown on the indicator.

#include <optional>
#include <string>
#include <utility>

namespace ov::app::recording {

class DictionaryPort {
public:
    virtual ~DictionaryPort() = default;
    // The suggestion waiting to be shown as (original, corrected), taken out of the queue.
    virtual std::optional<std::pair<std::string, std::string>> queued_suggestion() = 0;
};

// No correction learning: nothing is ever suggested.
class NullDictionary : public DictionaryPort {
public:
    std::optional<std::pair<std::string, std::string>> queued_suggestion() override;
};

} // namespace ov::app::recording
