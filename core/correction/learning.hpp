#pragma once

// What correction learning keeps: the learned word pairs, the pairs the user
// turned down and the one suggestion waiting to be offered, in
// "correction-learning.json" beside the settings. Every operation expects the
// caller to hold the learning lock.

#include "core/correction/word_diff.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::core::correction {

inline constexpr std::size_t kMaxRecords = 500;
inline constexpr std::size_t kMaxSuppressedPairs = 500;
inline constexpr const char* kLearningFileName = "correction-learning.json";
// Far beyond what the caps let the file grow to with ordinary words.
inline constexpr std::size_t kMaxLearningFileBytes = std::size_t{16} << 20;
// Damaged files kept aside, as "….corrupt", "….corrupt-2" …; past these the
// damaged file stays where it is and is never overwritten.
inline constexpr int kMaxCorruptCopies = 100;

struct CorrectionRecord {
    std::string original{};
    std::string corrected{};
    std::optional<std::string> app_id{};
    std::uint64_t recorded_at = 0; // milliseconds since the Unix epoch

    bool operator==(const CorrectionRecord&) const = default;
};

struct CorrectionLearningState {
    std::vector<CorrectionRecord> records{};
    std::vector<std::string> suppressed_pairs{}; // substitution keys
    std::optional<WordSubstitution> queued_suggestion{};

    bool operator==(const CorrectionLearningState&) const = default;
};

// Lower-cased original, U+0000, lower-cased corrected.
std::string make_substitution_key(std::string_view original, std::string_view corrected);

// The file's content, strictly: a duplicated key, a missing required field or a
// value of the wrong type refuses the whole document.
std::optional<CorrectionLearningState> parse_learning_state(std::string_view text);
std::string serialize_learning_state(const CorrectionLearningState& state);

void forget_pair_records(CorrectionLearningState& state, const WordSubstitution& pair);
void suppress_pair(CorrectionLearningState& state, const WordSubstitution& pair);

class LearningStore {
public:
    explicit LearningStore(std::filesystem::path path) : path_(std::move(path)) {}

    // Loads the file on the first call; the state lives in memory from then on.
    CorrectionLearningState& load_learning_state();
    // Writes the loaded state, unless the file could not be read in this run.
    void save_learning_state();
    std::optional<WordSubstitution> get_queued_suggestion();
    std::optional<WordSubstitution> take_queued_suggestion();

    const std::filesystem::path& path() const { return path_; }

private:
    const std::filesystem::path path_;
    std::optional<CorrectionLearningState> state_;
    // Off after a read error other than a missing file, so that a file we could
    // not read is never replaced by what little this run learned.
    bool may_write_ = true;
};

// The recording half of a learning pass: every pair that is not suppressed is
// recorded (newest 500 kept) and becomes the queued suggestion. Gives the
// suggestion to offer when one was queued. Always saves.
std::optional<WordSubstitution> record_corrections(LearningStore& store, const std::vector<WordSubstitution>& pairs,
                                                   const std::optional<std::string>& app_id, std::uint64_t now_ms);

// Clears the queued suggestion when its original is one of `vanished`
// (compared lower-cased) and saves; whether it was cleared.
bool withdraw_vanished(LearningStore& store, const std::vector<WordSubstitution>& vanished);

} // namespace ov::core::correction
