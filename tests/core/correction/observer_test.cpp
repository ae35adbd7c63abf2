// The observer's rules on a clock the test moves, against fields that hold a
// text in memory.

#include "core/async/blocking_channel.hpp"
#include "core/correction/learning_pass.hpp"
#include "core/correction/observer.hpp"
#include "core/text/utf16.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace ov::core::correction {
namespace {

using namespace std::chrono_literals;
using ov::core::desktop::Utf16Range;

// A field of another application; the test edits `text` as the user would.
struct FieldState {
    std::string text;
    std::optional<Utf16Range> selection; // none: the field gives no selection information
    bool focused = true;
    bool readable = true;
};

class MemoryField final : public TextAccessor {
public:
    explicit MemoryField(std::shared_ptr<FieldState> state) : state_(std::move(state)) {}

    bool text_accessor_is_focused() override { return state_->focused; }
    std::optional<std::size_t> text_accessor_len() override
    {
        if (!state_->readable)
            return std::nullopt;
        return ov::text::utf8_to_utf16(state_->text).size();
    }
    std::optional<std::string> text_accessor_slice(std::size_t start, std::size_t len) override
    {
        if (len == 0)
            return std::string();
        const auto units = ov::text::utf8_to_utf16(state_->text);
        if (!state_->readable || start + len > units.size())
            return std::nullopt;
        return ov::text::utf16_to_utf8(std::u16string_view(units).substr(start, len));
    }
    std::optional<Utf16Range> text_accessor_selection() override { return state_->selection; }

private:
    std::shared_ptr<FieldState> state_;
};

class Observing : public ::testing::Test {
protected:
    Observing()
        : observer_({.available = [this] { return enabled_; },
                     .find_field = [this](std::uint32_t pid) -> std::unique_ptr<TextAccessor> {
                         searches_.push_back(now_);
                         if (pid != 7 || !field_)
                             return nullptr;
                         return std::make_unique<MemoryField>(field_);
                     },
                     .learn =
                         [this](Observation& o) {
                             learned_.push_back(o.current.value_or("<none>"));
                             learn_from_correction(&target_, o);
                         }})
    {
    }

    void insert(const std::string& text, std::optional<std::uint32_t> pid = 7)
    {
        observer_.handle(Inserted{text, "gedit", pid}, now_);
    }
    // Moves the clock to each due time up to `later`, as the thread would.
    void advance(std::chrono::milliseconds by)
    {
        const auto until = now_ + by;
        while (auto due = observer_.deadline()) {
            if (*due > until)
                break;
            now_ = std::max(now_, *due);
            observer_.run_due(now_);
        }
        now_ = until;
    }
    std::chrono::milliseconds since_start(ObserverTime at) const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at - ObserverTime{});
    }

    ObserverTime now_{};
    bool enabled_ = true;
    std::shared_ptr<FieldState> field_ = std::make_shared<FieldState>();
    std::vector<ObserverTime> searches_;
    std::vector<std::string> learned_;
    std::vector<WordSubstitution> offered_;
    int withdrawn_ = 0;
    ov::test::TempDir dir_{"orvane-observer"};
    LearningStore store_{dir_.path() / kLearningFileName};
    std::mutex lock_;
    LearningTarget target_{store_, lock_, [this](const WordSubstitution& pair) { offered_.push_back(pair); },
                           [this] { ++withdrawn_; }, [] { return std::uint64_t{1000}; }};
    CorrectionObserver observer_;
};

TEST_F(Observing, AnInsertionThatIsNeverFoundIsTriedFiveTimesAndForgotten)
{
    field_->text = "something else entirely";
    insert("see you tommorow");
    advance(10s);
    std::vector<std::chrono::milliseconds> at;
    for (auto time : searches_)
        at.push_back(since_start(time));
    EXPECT_EQ(at, (std::vector<std::chrono::milliseconds>{250ms, 850ms, 2050ms, 3550ms, 5550ms}));
    EXPECT_FALSE(observer_.pending());
    EXPECT_FALSE(observer_.observation());
}

TEST_F(Observing, NoProcessAndBlankTextsAreNotSearchedFor)
{
    insert("   \n");
    EXPECT_FALSE(observer_.pending());
    insert("hello", std::nullopt);
    advance(10s);
    EXPECT_TRUE(searches_.empty()) << "no process to search";
    EXPECT_FALSE(observer_.pending());
    enabled_ = false;
    insert("hello");
    EXPECT_FALSE(observer_.pending());
}

TEST_F(Observing, ATextFoundTwiceInTheWholeFieldIsNotObserved)
{
    field_->text = "hello world hello world";
    insert("hello world");
    advance(10s);
    EXPECT_FALSE(observer_.observation());
    // Just before the caret the same text is found although a copy sits elsewhere.
    field_->selection = Utf16Range{23, 0};
    insert("hello world");
    advance(300ms);
    ASSERT_TRUE(observer_.observation());
    EXPECT_EQ(observer_.observation()->start, 12u);
    EXPECT_EQ(observer_.observation()->before, "hello world ");
}

TEST_F(Observing, ACaretAwayFromTheInsertionFindsNothing)
{
    field_->text = "see you tommorow at noon";
    field_->selection = Utf16Range{3, 0};
    insert("see you tommorow");
    advance(10s);
    EXPECT_FALSE(observer_.observation());
    field_->selection = Utf16Range{0, 3};
    insert("see you tommorow");
    advance(10s);
    EXPECT_FALSE(observer_.observation()) << "a selection is not a caret";
}

TEST_F(Observing, ACorrectionIsLearnedAfterEightQuietSecondsAndAgainAtTheEnd)
{
    field_->text = "Dear Sam, see you tommorow at noon. Best";
    insert("see you tommorow at noon. ");
    advance(300ms);
    ASSERT_TRUE(observer_.observation());
    EXPECT_EQ(observer_.observation()->baseline, "see you tommorow at noon. ");
    EXPECT_EQ(observer_.observation()->before, "Dear Sam, ");
    EXPECT_EQ(observer_.observation()->after, "Best");

    advance(2s);
    field_->text = "Dear Sam, see you tomorrow at noon. Best";
    advance(7900ms);
    EXPECT_TRUE(offered_.empty()) << "not quiet long enough yet";
    advance(300ms);
    EXPECT_EQ(offered_, (std::vector<WordSubstitution>{{"tommorow", "tomorrow"}}));
    EXPECT_EQ(store_.get_queued_suggestion(), (WordSubstitution{"tommorow", "tomorrow"}));

    advance(60s);
    EXPECT_FALSE(observer_.observation()) << "the minute is over";
    EXPECT_EQ(learned_.back(), "see you tomorrow at noon. ");
    EXPECT_EQ(offered_.size(), 1u) << "the same reading is not learned twice";
}

TEST_F(Observing, TextTypedBeforeTheStretchMovesItsStart)
{
    field_->text = "Hi. teh cat";
    insert("teh cat");
    advance(300ms);
    ASSERT_TRUE(observer_.observation());
    field_->text = "Oh, Hi. the cat";
    advance(300ms);
    ASSERT_TRUE(observer_.observation()) << "found again after the text before it";
    EXPECT_EQ(observer_.observation()->start, 8u);
    EXPECT_EQ(observer_.observation()->current, "the cat");
    field_->text = "Hello. teh cat";
    advance(300ms);
    ASSERT_TRUE(observer_.observation()) << "found again by its own text";
    EXPECT_EQ(observer_.observation()->start, 7u);

    // With neither the text before it nor its own text left, the stretch is lost.
    field_->text = "Gone. the dog";
    advance(300ms);
    EXPECT_FALSE(observer_.observation());
    EXPECT_EQ(learned_.back(), "teh cat");
}

TEST_F(Observing, UndoingACorrectionWithdrawsItsSuggestion)
{
    field_->text = "fix teh typo";
    insert("fix teh typo");
    advance(300ms);
    field_->text = "fix the typo";
    advance(8500ms);
    ASSERT_EQ(offered_.size(), 1u);
    field_->text = "fix teh typo";
    advance(8500ms);
    EXPECT_EQ(withdrawn_, 1);
    EXPECT_EQ(store_.get_queued_suggestion(), std::nullopt);
}

TEST_F(Observing, TwoPollsWithoutFocusEndTheObservationWithLearning)
{
    field_->text = "see you tommorow";
    insert("see you tommorow");
    advance(300ms);
    field_->text = "see you tomorrow";
    advance(300ms);
    field_->focused = false;
    advance(300ms);
    EXPECT_TRUE(observer_.observation()) << "one poll without focus is forgiven";
    advance(300ms);
    EXPECT_FALSE(observer_.observation());
    EXPECT_EQ(learned_, (std::vector<std::string>{"see you tomorrow"}));
}

TEST_F(Observing, ThreeUnreadablePollsEndIt)
{
    field_->text = "some words";
    insert("some words");
    advance(300ms);
    field_->readable = false;
    advance(600ms);
    EXPECT_TRUE(observer_.observation());
    advance(300ms);
    EXPECT_FALSE(observer_.observation());
}

TEST_F(Observing, ADeletedStretchIsDroppedWithoutLearning)
{
    field_->text = "before some words";
    insert("some words");
    advance(600ms);
    field_->text = "before ";
    advance(300ms);
    EXPECT_FALSE(observer_.observation());
    EXPECT_TRUE(learned_.empty());
}

TEST_F(Observing, TextRunningPastTheWindowFinalizes)
{
    field_->text = "short";
    insert("short");
    advance(300ms);
    field_->text = "short " + std::string(100, 'x');
    advance(300ms);
    EXPECT_FALSE(observer_.observation());
    EXPECT_EQ(learned_.size(), 1u);
}

TEST_F(Observing, ALargeChangeEndsItWithTheReadingBefore)
{
    field_->text = "the quick brown fox jumps";
    insert("the quick brown fox jumps");
    advance(600ms);
    field_->text = "completely different words here";
    advance(300ms);
    EXPECT_FALSE(observer_.observation());
    EXPECT_EQ(learned_, (std::vector<std::string>{"the quick brown fox jumps"}));
}

TEST_F(Observing, StopAndANewInsertionEndTheObservationAtOnce)
{
    field_->text = "first text";
    insert("first text");
    advance(600ms);
    observer_.handle(Stop{"next_dictation"}, now_);
    EXPECT_FALSE(observer_.observation());
    EXPECT_EQ(learned_.size(), 1u);

    insert("first text");
    advance(300ms);
    ASSERT_TRUE(observer_.observation());
    insert("second");
    EXPECT_FALSE(observer_.observation());
    EXPECT_TRUE(observer_.pending());
    EXPECT_EQ(learned_.size(), 2u);
}

TEST_F(Observing, SwitchingLearningOffDropsTheObservation)
{
    field_->text = "some words";
    insert("some words");
    advance(600ms);
    enabled_ = false;
    advance(300ms);
    EXPECT_FALSE(observer_.observation());
    EXPECT_TRUE(learned_.empty());
}

TEST(ChangeSize, HalfTheLongerTextIsTheLimit)
{
    struct Case {
        const char* x;
        const char* y;
        bool large;
    };
    const Case cases[] = {
        {"", "", false},          {"abcd", "abXd", false},  {"abcd", "wxyz", true},
        {"abcdef", "abc", false}, {"ab", "abcdefgh", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_large_change(ov::text::utf8_to_utf16(c.x), ov::text::utf8_to_utf16(c.y)), c.large)
            << c.x << " " << c.y;
}

TEST(ObserverThread, EndsWhenTheChannelCloses)
{
    auto [sender, receiver] = ov::core::async::BlockingChannel<ObserverMessage>::channel();
    std::vector<std::string> seen;
    CorrectionObserver observer({.available = [] { return true; },
                                 .find_field =
                                     [&](std::uint32_t) {
                                         seen.push_back("search");
                                         return std::unique_ptr<TextAccessor>();
                                     }});
    ASSERT_TRUE(sender.send(Inserted{"hello", std::nullopt, 3}));
    ASSERT_TRUE(sender.send(Stop{"shutdown"}));
    {
        auto closing = std::move(sender);
    }
    run_correction_observer(observer, [&](std::optional<ObserverTime> deadline) {
        return deadline ? receiver.recv_until(*deadline) : receiver.recv_blocking();
    });
    EXPECT_TRUE(seen.empty()) << "the stop came before the first attempt was due";
}

} // namespace
} // namespace ov::core::correction
