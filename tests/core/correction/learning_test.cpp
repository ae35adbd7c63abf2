#include "core/correction/learning.hpp"
#include "core/correction/learning_pass.hpp"

#include "core/json/bounded_parse.hpp"
#include "support/deep_json.hpp"
#include "support/files.hpp"
#include "support/peak_resident.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>

namespace ov::core::correction {
namespace {

namespace fs = std::filesystem;
using ov::test::read_file;
using ov::test::write_file;

class LearningFile : public ::testing::Test {
protected:
    ov::test::TempDir dir_{"orvane-learning"};
    fs::path file_ = dir_.path() / kLearningFileName;
    LearningStore store_{file_};
};

TEST_F(LearningFile, TheFirstPassWritesTheFileExactlyAndPrivately)
{
    const auto offered = record_corrections(store_, diff_words("fix teh typo", "fix the typo"), std::nullopt, 1700);
    EXPECT_EQ(offered, (WordSubstitution{"teh", "the"}));
    EXPECT_EQ(read_file(file_), R"({
  "records": [
    {
      "original": "teh",
      "corrected": "the",
      "appId": null,
      "recordedAt": 1700
    }
  ],
  "suppressedPairs": [],
  "queuedSuggestion": {
    "original": "teh",
    "corrected": "the"
  }
})");
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LearningFile, ADismissedPairIsNeverRecordedAgainInAnyCase)
{
    record_corrections(store_, {{"teh", "the"}}, "gedit", 1);
    auto& state = store_.load_learning_state();
    const auto taken = store_.take_queued_suggestion();
    ASSERT_TRUE(taken);
    forget_pair_records(state, *taken);
    suppress_pair(state, *taken);
    store_.save_learning_state();
    EXPECT_NE(read_file(file_).find(R"("teh\u0000the")"), std::string::npos) << read_file(file_);

    EXPECT_EQ(record_corrections(store_, {{"Teh", "The"}}, "gedit", 2), std::nullopt);
    EXPECT_TRUE(state.records.empty());
    EXPECT_EQ(state.queued_suggestion, std::nullopt);

    // A fresh run reads the same.
    LearningStore again(file_);
    EXPECT_EQ(again.load_learning_state(), state);
}

TEST_F(LearningFile, TheLaterPairOfAPassIsQueuedAndEveryPairRecorded)
{
    const auto offered = record_corrections(store_, {{"teh", "the"}, {"wrok", "work"}}, "kate", 5);
    EXPECT_EQ(offered, (WordSubstitution{"wrok", "work"}));
    EXPECT_EQ(store_.load_learning_state().records.size(), 2u);
}

TEST_F(LearningFile, RecordsAndSuppressedPairsKeepTheNewest500)
{
    for (std::uint64_t i = 0; i < 501; ++i)
        record_corrections(store_, {{"a" + std::to_string(i), "b"}}, std::nullopt, i);
    auto& state = store_.load_learning_state();
    ASSERT_EQ(state.records.size(), 500u);
    EXPECT_EQ(state.records.front().original, "a1");
    for (int i = 0; i < 502; ++i)
        suppress_pair(state, {"x" + std::to_string(i), "y"});
    suppress_pair(state, {"X501", "Y"}); // already there
    ASSERT_EQ(state.suppressed_pairs.size(), 500u);
    EXPECT_EQ(state.suppressed_pairs.front(), make_substitution_key("x2", "y"));
}

TEST_F(LearningFile, AnOverfullFileIsKeptUntilTheNextPass)
{
    CorrectionLearningState full;
    for (std::uint64_t i = 0; i < 600; ++i)
        full.records.push_back({"o" + std::to_string(i), "c", std::nullopt, i});
    write_file(file_, serialize_learning_state(full));
    EXPECT_EQ(store_.load_learning_state().records.size(), 600u);
    record_corrections(store_, {{"new", "word"}}, std::nullopt, 9);
    EXPECT_EQ(store_.load_learning_state().records.size(), 500u);
    EXPECT_EQ(store_.load_learning_state().records.back().original, "new");
}

TEST(LearningParse, AcceptsWhatTheFormatAllowsAndRefusesTheRest)
{
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"{}", true},
        {"[]", true},
        {"  {}  \n", true},
        {R"({"queuedSuggestion": null, "other": 1})", true},
        {R"({"records": [["a", "b", null, 3]], "suppressedPairs": ["a\u0000b"]})", true},
        {R"({"records": [{"original": "a", "corrected": "b", "recordedAt": 18446744073709551615}]})", true},
        {R"({"queuedSuggestion": ["a", "b"]})", true},
        {R"({"records": [{"original": "a", "corrected": "b"}]})", false}, // no recordedAt
        {R"({"records": [{"original": "a", "corrected": "b", "recordedAt": -1}]})", false},
        {R"({"records": [{"original": "a", "corrected": "b", "recordedAt": 1.5}]})", false},
        {R"({"records": [{"original": "a", "corrected": "b", "recordedAt": 18446744073709551616}]})", false},
        {R"({"records": [{"original": "a", "original": "b", "corrected": "c", "recordedAt": 1}]})", false},
        {R"({"records": [], "records": []})", false},
        {R"({"queuedSuggestion": {"original": "a"}})", false},
        {R"({"suppressedPairs": [1]})", false},
        {R"({"records": null})", false},
        {R"([[], [], null, 1])", false},
        {"{} x", false},
        {"null", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_learning_state(c.text).has_value(), c.accepted) << c.text;
}

TEST(LearningParse, NestingPastTheLimitIsRefusedWithoutKeepingAnythingPerLevel)
{
    using ov::json::kMaxDepth;
    // The document itself is one level.
    EXPECT_TRUE(parse_learning_state(R"({"other":)" + ov::test::nested_objects(kMaxDepth - 1) + "}"));
    EXPECT_FALSE(parse_learning_state(R"({"other":)" + ov::test::nested_objects(kMaxDepth) + "}"));
    EXPECT_FALSE(parse_learning_state(R"({"other":)" + ov::test::nested_arrays(kMaxDepth) + "}"));

    // A file as large as the store reads, nothing but the opening of objects.
    std::string opened;
    opened.reserve(kMaxLearningFileBytes);
    while (opened.size() + 5 <= kMaxLearningFileBytes)
        opened += R"({"a":)";
    const std::string closed = opened + "1" + std::string(opened.size() / 5, '}');
    const long before = ov::test::peak_resident_kib();
    EXPECT_FALSE(parse_learning_state(opened));
    EXPECT_FALSE(parse_learning_state(closed));
    // Each level used to keep its own key set and the parser's bookkeeping.
    EXPECT_LT(ov::test::peak_resident_kib() - before, 64 * 1024);
}

TEST_F(LearningFile, ACorruptFileIsKeptAsideAndTheStateStartsEmpty)
{
    const std::string corrupt = R"({"records": [{"original": "a", "corrected": "b"}]})";
    write_file(file_, corrupt);
    EXPECT_EQ(store_.load_learning_state(), CorrectionLearningState{});
    EXPECT_EQ(read_file(fs::path(file_) += ".corrupt"), corrupt);
    record_corrections(store_, {{"teh", "the"}}, std::nullopt, 1);
    EXPECT_EQ(LearningStore(file_).get_queued_suggestion(), (WordSubstitution{"teh", "the"}));
}

TEST_F(LearningFile, EachDamagedFileIsKeptAsideUnderItsOwnName)
{
    const std::string first = R"({"records": 1})";
    const std::string second = R"({"records": 2})";
    write_file(file_, first);
    (void)LearningStore(file_).load_learning_state();
    write_file(file_, second);
    LearningStore again(file_);
    EXPECT_EQ(again.load_learning_state(), CorrectionLearningState{});
    EXPECT_EQ(read_file(fs::path(file_) += ".corrupt"), first);
    EXPECT_EQ(read_file(fs::path(file_) += ".corrupt-2"), second);
    record_corrections(again, {{"teh", "the"}}, std::nullopt, 1);
    EXPECT_EQ(LearningStore(file_).get_queued_suggestion(), (WordSubstitution{"teh", "the"}));
}

TEST_F(LearningFile, AnAnsweredPairIsNotOfferedAgainInItsObservation)
{
    std::mutex lock;
    std::vector<WordSubstitution> offers;
    LearningTarget target{.store = store_,
                          .lock = lock,
                          .offer = [&](const WordSubstitution& pair) { offers.push_back(pair); },
                          .withdraw = [] {},
                          .now_ms = [] { return std::uint64_t{1}; }};
    const auto at = ObserverTime{} + std::chrono::seconds(5);
    Observation observation;
    observation.baseline = "fix teh typo";
    observation.current = "fix the typo";
    observation.started_at = at;
    learn_from_correction(&target, observation);
    ASSERT_EQ(offers, (std::vector<WordSubstitution>{{"teh", "the"}}));

    // Accepted, as the indicator's answer settles it.
    {
        std::lock_guard held(lock);
        auto& state = store_.load_learning_state();
        state.queued_suggestion.reset();
        forget_pair_records(state, {"teh", "the"});
        mark_answered(target, {"teh", "the"});
        store_.save_learning_state();
    }
    // The field changed once more before the observation ended: its last pass still sees the pair.
    observation.current = "fix the typo now";
    learn_from_correction(&target, observation);
    EXPECT_EQ(offers.size(), 1u) << "offered again right after the answer";
    EXPECT_EQ(store_.get_queued_suggestion(), std::nullopt);

    // A later observation may learn the pair anew.
    Observation next;
    next.baseline = "teh end";
    next.current = "the end";
    next.started_at = at + std::chrono::seconds(60);
    learn_from_correction(&target, next);
    EXPECT_EQ(offers.size(), 2u);
}

TEST_F(LearningFile, AnUnreadableFileIsNeverOverwrittenInThatRun)
{
    fs::create_directory(file_); // a folder where the file should be: not "not found"
    record_corrections(store_, {{"teh", "the"}}, std::nullopt, 1);
    EXPECT_TRUE(fs::is_directory(file_));
    EXPECT_EQ(store_.get_queued_suggestion(), (WordSubstitution{"teh", "the"})) << "learning goes on in memory";
}

TEST_F(LearningFile, ACapitalizationOnlySuggestionIsDroppedOnLoad)
{
    write_file(file_, R"({"queuedSuggestion": {"original": "paris", "corrected": "Paris"}})");
    EXPECT_EQ(store_.get_queued_suggestion(), std::nullopt);
}

TEST_F(LearningFile, AVanishedCorrectionWithdrawsItsSuggestion)
{
    record_corrections(store_, {{"teh", "the"}}, std::nullopt, 1);
    EXPECT_FALSE(withdraw_vanished(store_, {{"other", "word"}}));
    EXPECT_TRUE(withdraw_vanished(store_, {{"Teh", "the"}}));
    EXPECT_EQ(LearningStore(file_).get_queued_suggestion(), std::nullopt);
    EXPECT_EQ(LearningStore(file_).load_learning_state().records.size(), 1u) << "the records stay";
}

} // namespace
} // namespace ov::core::correction
