/*
 * Checks what the inserter decides: which path a mode takes, when one path falls back to the
 * other, which codes and notice an ending reports, and when the clipboard is saved and restored. A
 * test prepares the fake's answers, calls service() to build an inserter around the current
 * `platform` and `mode_map`, inserts, and then looks at the outcome, the fake's calls and
 * clipboard, or the captured log. Replacing the platform or the map takes effect only with the
 * next service(), while fields of the platform in use can be changed at any point. Restores run
 * only when the test moves `time`.
 */
#include "app/recording/inserter/clipboard_paste.hpp"
#include "app/recording/inserter/inserter_service.hpp"
#include "core/log/log.hpp"
#include "inserter_fakes.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace ov::app::recording {
namespace {

using namespace ov::app::recording::test;
using ov::core::InsertionMode;
using ov::log::Level;
using ov::platform::PasteShortcut;
using ov::platform::PlatformError;

// Spelled out here, so that at least one test compares the notice with the literal words and not
// with what insert_failed_text() builds.
const std::string kDefaultBody = "Could not insert text into the focused application.";

FocusedApp kate()
{
    return FocusedApp{.app_id = "org.kde.kate", .display_name = "Kate", .pid = 42};
}

KeyResult failing(PlatformError error)
{
    return std::unexpected(std::move(error));
}

// Keeps its own copies in the order heard, so a test can look at them long after the insertion has
// returned.
class RecordingListener final : public InsertionListener {
public:
    void on_inserted(const std::string& text, const std::optional<FocusedApp>& target) override
    {
        heard.emplace_back(text, target);
    }
    std::vector<std::pair<std::string, std::optional<FocusedApp>>> heard;
};

class Inserter : public ::testing::Test {
protected:
    Inserter()
    {
        // Set on the first platform only. A test that swaps in another one and reads `restored_at`
        // has to set the clock again, or the stamps are 0.
        platform->clock = [this] { return time.now; };
    }

    // The service, with the given default mode and session.
    InserterService& service(InsertionMode mode = InsertionMode::Paste, bool wayland = false)
    {
        ov::core::UserConfig user;
        user.textInsertion.paste.defaultMode = mode;
        // Read at this moment: entries added to `mode_map` later do not reach a service that
        // already exists.
        user.textInsertion.paste.modeMap = mode_map;
        // Starts from a new UserConfig, so targets remembered through an earlier service in the
        // same test are not carried over.
        settings = std::make_shared<ov::core::ConfigManager>(dir.path() / "config.json", "1.0.0", user);
        inserter = std::make_unique<InserterService>(InserterParts{.platform = platform,
                                                                   .settings = settings,
                                                                   .wayland_session = wayland,
                                                                   .timing = time.timing(),
                                                                   .listener = listener});
        return *inserter;
    }

    InsertOutcome insert(const std::string& text, std::optional<FocusedApp> target = kate(), bool a = false,
                         bool b = false)
    {
        return inserter->insert(std::move(target), text, a, b);
    }

    // Read back from the settings, so it shows what the service stored. The newest target comes
    // first.
    std::vector<ov::core::RecentTarget> recent() const
    {
        return settings->user_config().textInsertion.paste.recentTargets;
    }

    ov::test::TempDir dir;
    ManualTime time;
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    ov::core::OrderedMap<InsertionMode> mode_map;
    std::shared_ptr<ov::core::ConfigManager> settings;
    // Declared last and therefore destroyed first, while the clock and scheduler in `time`, which
    // it calls through plain references, still exist.
    std::unique_ptr<InserterService> inserter;
};

// One row per ending. The rows differ in the mode, the session and the queued results, and the
// same six checks are made after each.
TEST_F(Inserter, EveryEndingReportsItsMethodCodesAndNotice)
{
    const InsertFailure none{};
    // The two forms of notice: without a body of its own, the notice falls back to the default
    // words and names the target; with a body, it carries that text and no target.
    const auto default_notice = insert_failed_text(std::nullopt, "org.kde.kate", "Kate");
    const auto plain = [](std::string body) { return insert_failed_text(std::move(body), std::nullopt, ""); };
    // `typing` and `pasting` are the results the fake gives in turn, and an empty queue succeeds.
    // A row that queues only a typing failure in an X11 session thus describes a fallback paste
    // that works.
    struct Case {
        const char* ending;
        InsertionMode mode;
        bool wayland;
        std::deque<KeyResult> typing;
        std::deque<KeyResult> pasting;
        // What the platform answers about the target. The row "pasted" shows that Paste mode does
        // not follow it: the answer is ShiftInsert and the method is still "paste". Default mode
        // and the paste after failed typing do follow it.
        PasteShortcut shortcut_answer;
        bool succeeded;
        std::string method;
        // The codes of failures that were got over or at least followed by a second attempt. The
        // code that ended the insertion goes into `error_code`: typing that fails on X11 and then
        // fails to paste gives the note E-INS-07 and the error E-INS-08.
        std::vector<std::string> notes;
        std::optional<std::string> error_code;
        // When typing and the paste after it both fail, the notice speaks of why the typing
        // failed, or takes the default words if the typing had no notice of its own. When a paste
        // comes first, the notice follows the paste's error and not the typing's.
        InsertFailure failure;
    };
    // clang-format off
    const Case cases[] = {
        {"typed", InsertionMode::Type, false, {}, {}, PasteShortcut::Default, true, "type", {}, std::nullopt, none},
        {"typing refused characters, fallback paste worked", InsertionMode::Type, false,
         {failing(PlatformError::unsupported_characters({U'\u00e9'}))}, {}, PasteShortcut::PlainText, true,
         "plain-paste via fallback", {"E-INS-05"}, std::nullopt, none},
        {"typing failed on X11, fallback paste worked", InsertionMode::Type, false,
         {failing(PlatformError::failed("XTest refused"))}, {}, PasteShortcut::Default, true, "paste via fallback",
         {"E-INS-07"}, std::nullopt, none},
        {"typing failed on Wayland", InsertionMode::Type, true, {failing(PlatformError::failed("no keyboard"))}, {},
         PasteShortcut::Default, false, "", {}, "E-INS-06",
         plain("Type mode failed to simulate keyboard input in the focused app.")},
        {"typing failed on Wayland, its cause naming the display", InsertionMode::Type, true,
         {failing(PlatformError::failed("Could not connect to the Wayland display (No such file or directory)"))}, {},
         PasteShortcut::Default, false, "", {}, "E-INS-06",
         plain("Type mode failed to simulate keyboard input in the focused app.")},
        {"typing failed on Wayland, its cause naming unsupported characters", InsertionMode::Type, true,
         {failing(PlatformError::failed("uinput: unsupported characters"))}, {}, PasteShortcut::Default, false, "",
         {}, "E-INS-06", plain("Type mode failed to simulate keyboard input in the focused app.")},
        {"the X11 session failed typing and its fallback", InsertionMode::Type, false,
         {failing(PlatformError::failed_in_x11("XTest refused"))}, {failing(PlatformError::failed("no paste"))},
         PasteShortcut::Default, false, "", {"E-INS-07"}, "E-INS-08",
         plain("Type mode is unavailable in this Linux session right now. Verify the active X11 session and try "
               "again.")},
        {"typing and its fallback both failed", InsertionMode::Type, false,
         {failing(PlatformError::unsupported_characters({U'\u00e9'}))}, {failing(PlatformError::failed("no paste"))},
         PasteShortcut::Default, false, "",
         {"E-INS-05"}, "E-INS-08", plain("Could not insert one or more characters in the focused app.")},
        {"typing refused: elevated target", InsertionMode::Type, false, {failing(PlatformError::target_elevated())}, {},
         PasteShortcut::Default, false, "", {}, "E-INS-02", default_notice},
        {"typing refused: focus lost", InsertionMode::Type, true, {failing(PlatformError::focus_lost())}, {},
         PasteShortcut::Default, false, "", {}, "E-INS-03", default_notice},
        {"pasted", InsertionMode::Paste, false, {}, {}, PasteShortcut::ShiftInsert, true, "paste", {}, std::nullopt,
         none},
        {"pasted as plain text", InsertionMode::PlainText, false, {}, {}, PasteShortcut::Default, true, "plain-paste",
         {}, std::nullopt, none},
        {"pasted with the target's keystroke", InsertionMode::Default, false, {}, {}, PasteShortcut::ShiftInsert, true,
         "shift-insert", {}, std::nullopt, none},
        {"paste failed, typed instead", InsertionMode::Paste, false, {}, {failing(PlatformError::failed("x"))},
         PasteShortcut::Default, true, "type via fallback", {"E-INS-09"}, std::nullopt, none},
        {"paste path failed", InsertionMode::Paste, false, {failing(PlatformError::failed("t"))},
         {failing(PlatformError::failed("p"))}, PasteShortcut::Default, false, "",
         {"E-INS-09"}, "E-INS-01", default_notice},
        {"paste path failed with a message", InsertionMode::Paste, false, {failing(PlatformError::failed("t"))},
         {failing(PlatformError::message("Allow keyboard control first."))}, PasteShortcut::Default, false, "",
         {"E-INS-09"}, "E-INS-01", plain("Allow keyboard control first.")},
        {"paste path lost the focus", InsertionMode::Paste, false, {}, {failing(PlatformError::focus_lost())},
         PasteShortcut::Default, false, "", {}, "E-INS-03", default_notice},
        {"typing failed without a notice and the fallback paste lost the focus", InsertionMode::Type, false,
         {failing(PlatformError::failed("XTest refused"))}, {failing(PlatformError::focus_lost())},
         PasteShortcut::Default, false, "", {"E-INS-07"}, "E-INS-08", default_notice},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        // A fresh fake for each row, so results left in a queue and calls already noted do not
        // leak into the next one.
        platform = std::make_shared<RecordingPlatform>();
        platform->type_results = c.typing;
        platform->paste_results = c.pasting;
        platform->shortcut_answer = c.shortcut_answer;
        service(c.mode, c.wayland);
        const auto outcome = insert("hello world");
        EXPECT_EQ(outcome.succeeded, c.succeeded);
        EXPECT_EQ(outcome.method, c.method);
        EXPECT_EQ(outcome.notes, c.notes);
        EXPECT_EQ(outcome.error_code, c.error_code);
        EXPECT_EQ(outcome.failure, c.failure);
        // The count can only be 0 or 1, because service() starts each row with empty settings.
        EXPECT_EQ(recent().size(), c.succeeded ? 1u : 0u) << "only a success is remembered";
    }
}

// The log gives the full count but names only the first five characters, in the order reported.
TEST_F(Inserter, SevenUntypeableCharactersAreNamedByFiveSamplesAndThenPasted)
{
    // The list is what the fake claims it cannot type; it need not match the text inserted below.
    platform->type_results = {failing(PlatformError::unsupported_characters(
        {U'\u00e9', U'\u00df', U'\u20ac', U'\U0001F600', U'\u0416', U'\u00e8', U'\u00ea'}))};
    service(InsertionMode::Type);
    // Must exist before the insertion, as the line is logged while insert() runs.
    ov::log::Capture logs;
    // Contains a no-break space, which tells the two paths apart: the typed text gets a plain
    // space in its place, and the paste that follows must still use the original and not the
    // version prepared for typing.
    const std::string text = "caf\u00e9\u00a0cr\u00e8me";
    const auto outcome = insert(text);

    EXPECT_TRUE(logs.contains(Level::Warn,
                              "Type mode can't type 7 characters with the current keyboard layout (sample U+00E9 "
                              "U+00DF U+20AC U+1F600 U+0416), so pasting instead [E-INS-05]"));
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(outcome.method, "paste via fallback");
    EXPECT_EQ(outcome.notes, std::vector<std::string>{"E-INS-05"});
    EXPECT_EQ(platform->count("type:caf\u00e9 cr\u00e8me"), 1u) << "typing sends a plain space";
    EXPECT_EQ(platform->count("set-clipboard:" + text), 1u) << "the paste gets the text as the caller gave it";
}

// The same error in both sessions. On Wayland it ends the insertion before the clipboard is
// touched; on X11 it is noted and the paste goes ahead.
TEST_F(Inserter, ATypingFailureNamingX11EndsOnWaylandAndFallsBackOnX11)
{
    for (const bool wayland : {true, false}) {
        SCOPED_TRACE(wayland ? "Wayland" : "X11");
        platform = std::make_shared<RecordingPlatform>();
        platform->type_results = {failing(PlatformError::failed_in_x11("[X11] cannot open display"))};
        service(InsertionMode::Type, wayland);
        const auto outcome = insert("hello");
        if (wayland) {
            EXPECT_FALSE(outcome.succeeded);
            EXPECT_EQ(outcome.error_code, "E-INS-06");
            // The words follow the kind of error and not the session, so an error raised as
            // failed_in_x11 gives the X11 notice here too.
            EXPECT_EQ(outcome.failure.message, "Type mode is unavailable in this Linux session right now. Verify the "
                                               "active X11 session and try again.");
            EXPECT_EQ(platform->count("paste:"), 0u);
            EXPECT_EQ(platform->count("set-clipboard:"), 0u);
        } else {
            EXPECT_TRUE(outcome.succeeded);
            EXPECT_EQ(outcome.notes, std::vector<std::string>{"E-INS-07"});
            EXPECT_EQ(platform->count("paste:"), 1u);
        }
    }
}

TEST_F(Inserter, APastePathFocusLossNamesTheTargetAndIsLogged)
{
    // Other paste failures lead to typing, with the note E-INS-09. A lost focus must not, as the
    // keys would go to whatever window has the focus now.
    platform->paste_results = {failing(PlatformError::focus_lost())};
    service(InsertionMode::Paste);
    ov::log::Capture logs;
    const auto outcome = insert("hello");
    EXPECT_EQ(outcome.error_code, "E-INS-03");
    EXPECT_EQ(outcome.failure, insert_failed_text(std::nullopt, "org.kde.kate", "Kate"));
    EXPECT_EQ(outcome.failure.message, kDefaultBody);
    EXPECT_TRUE(logs.contains(Level::Error, "Insert failed in Kate (pid 42): focus-lost [E-INS-03]"));
    EXPECT_EQ(platform->count("type:"), 0u) << "a lost focus never types instead";
    // The listener hears of successful insertions only.
    EXPECT_TRUE(listener->heard.empty());
}

TEST_F(Inserter, NoBreakSpacesAreTypedPlainAndPastedUnchanged)
{
    service(InsertionMode::Type);
    // Covers both the ordinary no-break space and the narrow one, U+202F.
    insert("a\u00a0b\u202fc");
    EXPECT_EQ(platform->count("type:a b c"), 1u);

    platform = std::make_shared<RecordingPlatform>();
    service(InsertionMode::Paste);
    insert("a\u00a0b");
    EXPECT_EQ(platform->count("set-clipboard:a\u00a0b"), 1u);
}

TEST_F(Inserter, LineBreaksAreFlattenedOnlyWhereTheTargetNeedsIt)
{
    struct Case {
        std::string text;
        bool flatten;
        std::string typed;
    };
    // When flattening, a run of line breaks and the blanks around it become one space, so "first
    // line", two spaces, CR LF, a tab, a space and "second line" come out with a single space
    // between the two. A lone CR counts as a break, U+2003 counts as a blank, and a break at the
    // very end still leaves its space. The last row shows the text going through untouched when
    // the target does not ask for flattening.
    const Case cases[] = {
        {"first line  \r\n\t second line", true, "first line second line"},
        {"a\n\n\nb", true, "a b"},
        {"ends\n", true, "ends "},
        {"a\u2003\rb", true, "a b"},
        {"a\nb", false, "a\nb"},
    };
    for (const auto& c : cases) {
        platform = std::make_shared<RecordingPlatform>();
        platform->space_answer = {.shift_space = false, .flatten_line_breaks = c.flatten};
        service(InsertionMode::Type);
        insert(c.text);
        EXPECT_EQ(platform->count("type:" + c.typed), 1u) << c.text;
        // Set in the flattened and the unflattened rows alike, so it does not depend on the
        // target's answer.
        EXPECT_TRUE(platform->typed_options.back().shift_enter);
    }
}

TEST_F(Inserter, ThePlatformIsAskedOnlyWhatTheTextAndModeNeed)
{
    // The shortcut question belongs to Type and Default mode; Paste and PlainText do without it.
    // The question about spaces is asked once however many spaces there are, even when the text
    // will be pasted, and not at all for a single word or for a pasted text whose only blank is a
    // line break.
    struct Case {
        InsertionMode mode;
        std::string text;
        std::size_t space_queries;
        std::size_t shortcut_queries;
    };
    const Case cases[] = {
        {InsertionMode::Type, "word", 0, 1},    {InsertionMode::Type, "two words\nand a line", 1, 1},
        {InsertionMode::Paste, "word", 0, 0},   {InsertionMode::PlainText, "two words", 1, 0},
        {InsertionMode::Default, "word", 0, 1}, {InsertionMode::Paste, "line\nbreak", 0, 0},
    };
    for (const auto& c : cases) {
        platform = std::make_shared<RecordingPlatform>();
        platform->space_answer = {.shift_space = true, .flatten_line_breaks = false};
        service(c.mode);
        insert(c.text);
        EXPECT_EQ(platform->count("space?"), c.space_queries) << c.text;
        EXPECT_EQ(platform->count("shortcut?"), c.shortcut_queries) << c.text;
        // Compares two truths: the shortcut question is the first call exactly in the rows that
        // expect it. The other rows begin with some other call, so the list is never empty here.
        EXPECT_EQ(platform->calls.front() == "shortcut?", c.shortcut_queries == 1) << "asked before anything else";
    }
    // The second half checks that the answer about spaces also reaches the options the text is
    // typed with.
    platform = std::make_shared<RecordingPlatform>();
    platform->space_answer = {.shift_space = true, .flatten_line_breaks = false};
    service(InsertionMode::Type);
    insert("two words");
    EXPECT_TRUE(platform->typed_options.back().shift_space);
}

TEST_F(Inserter, ModesMatchExactlyAndRecentTargetsAreStoredTrimmed)
{
    // Keys of the map are compared as they stand, so this entry does not apply to "org.kde.kate",
    // and the first insertion below pastes in the default mode.
    mode_map.insert_or_assign(" org.kde.kate", InsertionMode::Type);
    mode_map.insert_or_assign("gedit", InsertionMode::Type);
    service(InsertionMode::Paste);

    insert("hello");
    EXPECT_EQ(platform->count("type:"), 0u) << "a key with a leading space is another key";
    // A display name of blanks only is stored as "Unknown application".
    insert("hello", FocusedApp{.app_id = "gedit", .display_name = "  "});
    EXPECT_EQ(platform->count("type:"), 1u);
    insert("hello", FocusedApp{.app_id = " spaced.app ", .display_name = " Spaced "});
    // This identifier is kept out of the recent targets, yet the text is inserted and the listener
    // is told.
    insert("hello", FocusedApp{.app_id = "constructor", .display_name = "Evil"});
    // The three pastes are those into Kate, the spaced app and "constructor"; gedit got its text
    // by typing.
    EXPECT_EQ(platform->count("set-clipboard:"), 3u) << "an unsafe identifier is inserted all the same";

    const auto targets = recent();
    // Four insertions and three targets, newest first, with "constructor" left out. The identifier
    // and name with blanks around them are stored trimmed, unlike the keys of the mode map.
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0].id, "spaced.app");
    EXPECT_EQ(targets[0].name, "Spaced");
    EXPECT_EQ(targets[1].id, "gedit");
    EXPECT_EQ(targets[1].name, "Unknown application");
    EXPECT_EQ(targets[2].id, "org.kde.kate");
    // Holds exactly because nothing in this test moves the clock.
    EXPECT_EQ(targets[0].lastUsed, time.now);
    ASSERT_EQ(listener->heard.size(), 4u);
    EXPECT_EQ(listener->heard[3].second->app_id, "constructor");
}

TEST_F(Inserter, WithoutATargetTheDefaultModeAppliesAndNothingIsRemembered)
{
    // The first insertion uses up "p" and "t" and fails on both paths. The second meets "again" on
    // the paste, finds the typing queue empty and succeeds by typing.
    platform->paste_results = {failing(PlatformError::failed("p")), failing(PlatformError::failed("again"))};
    platform->type_results = {failing(PlatformError::failed("t"))};
    service(InsertionMode::Paste);
    ov::log::Capture logs;
    const auto failed = insert("x", std::nullopt);
    // With no target the notice names no application, and the log line below says "an unknown
    // app".
    EXPECT_EQ(failed.failure, insert_failed_text(std::nullopt, std::nullopt, ""));
    EXPECT_TRUE(logs.contains(Level::Error, "Insert failed in an unknown app: other [E-INS-01]"));

    EXPECT_TRUE(insert("y", std::nullopt).succeeded);
    EXPECT_TRUE(recent().empty());
    ASSERT_EQ(listener->heard.size(), 1u);
    EXPECT_EQ(listener->heard[0], (std::pair<std::string, std::optional<FocusedApp>>{"y", std::nullopt}));
}

TEST_F(Inserter, TheRequestOfProcessingNamesItsTargetByItsRecord)
{
    service(InsertionMode::Paste);
    // Goes through insert_text(), the entry the desktop tests use, where the fixture's insert()
    // calls the service's other one.
    EXPECT_TRUE(inserter->insert_text({.text = "a", .target = FocusedApp{.app_id = "gedit"}}).succeeded);
    EXPECT_TRUE(inserter->insert_text({.text = "b", .target = kate()}).succeeded);
    const auto targets = recent();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].name, "Kate");
    EXPECT_EQ(targets[1].id, "gedit");
}

// -- the paste path and the delayed restore --

TEST_F(Inserter, TheRestoreWaitGrowsWithTheText)
{
    // The wait is 700 ms plus 1.2 ms per character, rounded up: 1 character gives 701.2 and so
    // 702, 100 give 820. It stops growing at 10,000 characters, so 50,000 wait the same 12,700 ms.
    const std::pair<std::size_t, std::uint64_t> cases[] = {
        {0, 700}, {1, 702}, {100, 820}, {10'000, 12'700}, {50'000, 12'700}};
    for (const auto& [characters, delay] : cases) {
        EXPECT_EQ(restore_delay_ms(characters), delay) << characters;
        platform = std::make_shared<RecordingPlatform>();
        // The new platform needs the clock again, since the exact time of the restore is compared
        // below.
        platform->clock = [this] { return time.now; };
        platform->clipboard = text_clipboard("mine");
        service(InsertionMode::Paste);
        time.advance_by(10'000);
        const auto start = time.now;
        insert(std::string(characters, 'x'));
        // Checked one millisecond before the due time and then right at it, which pins the wait to
        // the millisecond.
        time.advance_to(start + delay - 1);
        EXPECT_EQ(platform->count("restore"), 0u) << characters;
        time.advance_to(start + delay);
        EXPECT_EQ(platform->restored_at, std::vector<std::uint64_t>{start + delay}) << characters;
        EXPECT_EQ(platform->clipboard, text_clipboard("mine"));
    }
}

TEST_F(Inserter, CharactersNotBytesSetTheRestoreWait)
{
    service(InsertionMode::Paste);
    const auto start = time.now;
    // 102 characters give 822.4 ms, rounded up to 823. Counting bytes would give 824.8 and so 825,
    // and the check at 823 would fail.
    insert(std::string(100, 'x') + "\u00e9\u00e9"); // 102 characters, 104 bytes
    time.advance_to(start + 822);
    EXPECT_EQ(platform->count("restore"), 0u);
    time.advance_to(start + 823);
    EXPECT_EQ(platform->restored_at, std::vector<std::uint64_t>{start + 823});
}

TEST_F(Inserter, AnInsertionStartingWithin100MsCallsOffTheRestore)
{
    // One gap on each side of the limit. The second insertion is typed and does not write the
    // clipboard itself, so what is left there in the end shows only whether the restore of the
    // first one ran.
    for (const std::uint64_t gap : {50, 150}) {
        SCOPED_TRACE(gap);
        platform = std::make_shared<RecordingPlatform>();
        platform->clipboard = text_clipboard("mine");
        mode_map = {};
        mode_map.insert_or_assign("typed.app", InsertionMode::Type);
        service(InsertionMode::Paste);
        time.advance_by(10'000);
        insert("pasted");
        time.advance_by(gap);
        insert("typed", FocusedApp{.app_id = "typed.app", .display_name = "Typed"});
        time.advance_by(20'000);
        // Within the 100 ms the restore is given up for good and not put off: even 20 seconds
        // later the pasted text is still there.
        if (gap == 50) {
            EXPECT_EQ(platform->count("restore"), 0u);
            EXPECT_EQ(platform->clipboard, text_clipboard("pasted"));
        } else {
            EXPECT_EQ(platform->count("restore"), 1u);
            EXPECT_EQ(platform->clipboard, text_clipboard("mine"));
        }
    }
}

TEST_F(Inserter, AThousandBackToBackPastesGiveTheUsersClipboardBackByteForByte)
{
    // Two formats, one of them with a zero byte and bytes that are not valid UTF-8, so a backup
    // that went through text handling would come back changed.
    const ClipboardBackup original{{{"image/png", {0x89, 'P', 'N', 'G', 0x00, 0xff, 0x0d, 0x0a}},
                                    {"text/plain;charset=utf-8", {'m', 'i', 'n', 'e', 0xc3, 0xa9}}}};
    platform->clipboard = original;
    service(InsertionMode::Paste);
    for (int i = 0; i < 1000; ++i) {
        // Without a target nothing is remembered, so the loop does not store a recent target a
        // thousand times.
        insert("dictation " + std::to_string(i), std::nullopt);
        // Both gaps are far shorter than the wait, which is at least 714 ms for these texts. The
        // gap of 50 ms also falls within the 100 ms in which a new insertion calls off a restore,
        // and the backup must survive that as well.
        time.advance_by(i % 2 == 0 ? 300 : 50); // each paste lands while the last restore still waits
    }
    EXPECT_EQ(platform->count("backup"), 1u) << "later pastes take over the waiting backup";
    EXPECT_EQ(platform->count("restore"), 0u);
    // Runs the work left in the queue, outdated restores included. Only the newest one may write
    // the clipboard, hence the single restore.
    time.run_everything();
    EXPECT_EQ(platform->count("restore"), 1u);
    EXPECT_EQ(platform->clipboard, original);
}

TEST_F(Inserter, ACopyMadeBetweenTwoPastesIsWhatTheSecondRestoreBringsBack)
{
    platform->clipboard = text_clipboard("mine");
    service(InsertionMode::Paste);
    insert(std::string(2'000, 'x')); // a long dictation: its restore waits over 3 s
    time.advance_by(1'500);
    // The copy comes at 1,500 ms and the second paste at 2,000 ms, both before the first restore
    // is due at 3,100 ms. The second paste therefore finds a waiting backup that no longer matches
    // the clipboard and has to make a new one.
    platform->someone_copies(text_clipboard("copied since"));
    time.advance_by(500);
    insert("second");
    EXPECT_EQ(platform->count("backup"), 2u) << "the held backup is stale once someone else copied";
    time.run_everything();
    // The first restore was superseded by the second paste, so "mine" is never written back.
    EXPECT_EQ(platform->count("restore"), 1u);
    EXPECT_EQ(platform->clipboard, text_clipboard("copied since"));
}

TEST_F(Inserter, ACopyMadeWhileTheRestoreWaitsIsLeftInTheClipboard)
{
    platform->clipboard = text_clipboard("mine");
    service(InsertionMode::Paste);
    insert("a dictation");
    time.advance_by(300);
    platform->someone_copies(text_clipboard("copied since"));
    // Goes well past the due time of 714 ms. The restore finds that the clipboard is no longer the
    // inserter's and gives up without calling the platform.
    time.advance_by(20'000);
    EXPECT_EQ(platform->count("restore"), 0u);
    EXPECT_EQ(platform->clipboard, text_clipboard("copied since"));

    // The next paste backs the new copy up and brings it back.
    insert("next");
    time.advance_by(20'000);
    // One restore in the whole test, and it belongs to this second paste.
    EXPECT_EQ(platform->count("restore"), 1u);
    EXPECT_EQ(platform->clipboard, text_clipboard("copied since"));
}

TEST_F(Inserter, APasteThatThrowsKeepsTheHeldBackupForTheRestore)
{
    platform->clipboard = text_clipboard("mine");
    service(InsertionMode::Paste);
    insert("first");
    time.advance_by(300);
    // The fake throws after the text is already on the clipboard. insert() must turn that into a
    // failed outcome and not let it through, and the backup taken over from "first" must still
    // find its way to a restore.
    platform->on_paste = [] { throw std::runtime_error("the desktop went away"); };
    const auto broken = insert("second");
    EXPECT_FALSE(broken.succeeded);
    platform->on_paste = nullptr;
    time.run_everything();
    EXPECT_EQ(platform->clipboard, text_clipboard("mine"));

    // A fresh backup is not lost either.
    time.advance_by(5'000);
    // The foreign copy makes the earlier backup useless, so the third insertion has to take its
    // own before it fails.
    platform->someone_copies(text_clipboard("later copy"));
    platform->on_paste = [] { throw std::runtime_error("the desktop went away"); };
    (void)insert("third");
    time.advance_by(20'000);
    EXPECT_EQ(platform->clipboard, text_clipboard("later copy"));
}

TEST_F(Inserter, TwoPastesRestoreWhatTheClipboardHeldBeforeTheFirst)
{
    platform->clipboard = text_clipboard("mine");
    service(InsertionMode::Paste);
    const auto start = time.now;
    insert("first");
    time.advance_by(300);
    // The first restore was due at 706 ms (5 characters). The new one is due at 300 + 708 = 1,008
    // ms, so the check at 1,007 ms proves that the first did not run. The backup is taken over and
    // not made anew, or it would hold "first".
    insert("second");
    time.advance_to(start + 300 + 708 - 1); // "second": 6 characters, 708 ms
    EXPECT_EQ(platform->count("restore"), 0u) << "the first restore was superseded";
    time.advance_to(start + 300 + 708);
    EXPECT_EQ(platform->restored_at, std::vector<std::uint64_t>{start + 300 + 708});
    EXPECT_EQ(platform->clipboard, text_clipboard("mine"));

    time.advance_by(5'000);
    insert("third");
    time.advance_by(5'000);
    // One backup for the first two pastes together and one for the third.
    EXPECT_EQ(platform->count("backup"), 2u) << "once restored, the next paste saves the clipboard afresh";
    EXPECT_EQ(platform->clipboard, text_clipboard("mine"));
}

TEST_F(Inserter, ARestoreThatFallsDueDuringAnInsertionWaitsForIt)
{
    platform->clipboard = text_clipboard("mine");
    mode_map.insert_or_assign("typed.app", InsertionMode::Type);
    service(InsertionMode::Paste);
    const auto start = time.now;
    insert("pasted"); // due at start + 708
    time.advance_by(500);
    // Moves the clock from inside the typing, so the queued restore gets its turns while the
    // insertion is still under way. The typing starts 500 ms after the paste, too late to call the
    // restore off.
    platform->on_type = [&] { time.advance_to(start + 1'000); };
    insert("typed", FocusedApp{.app_id = "typed.app", .display_name = "Typed"});
    EXPECT_EQ(platform->count("restore"), 0u) << "not while the typing runs";
    time.advance_by(10'000);
    // Found due at 708, 828 and 948 while the typing ran; restored at the next look.
    EXPECT_EQ(platform->restored_at, std::vector<std::uint64_t>{start + 708 + 3 * 120});
    EXPECT_EQ(platform->clipboard, text_clipboard("mine"));
}

TEST_F(Inserter, LeavingTheTextOnTheClipboardSchedulesNoRestore)
{
    // The backup fails in both parts. Only the second insertion means to restore the clipboard, so
    // only there is the missing backup logged.
    platform->backup_works = false;
    service(InsertionMode::Paste);
    {
        // The inner block ends this capture before the second one begins.
        ov::log::Capture logs;
        insert("kept", kate(), false, true);
        EXPECT_FALSE(logs.contains(Level::Info, "[E-INS-12]"));
    }
    EXPECT_EQ(time.waiting(), 0u);
    ov::log::Capture logs;
    insert("again");
    EXPECT_TRUE(logs.contains(Level::Info,
                              "No clipboard backup, so the clipboard will not be restored after inserting [E-INS-12]"));
    EXPECT_EQ(time.waiting(), 0u);
}

TEST_F(Inserter, WaylandShiftInsertWritesBothSelectionsAndWaitsForTheModifiers)
{
    platform->shortcut_answer = PasteShortcut::ShiftInsert;
    service(InsertionMode::Default, true);
    insert("hi");
    // The order matters: the backup comes before anything is overwritten, and the modifiers are
    // waited for before the keystroke, since a key still held down would change it. The primary
    // selection is written as well because some applications take Shift+Insert from there and
    // others from the clipboard.
    EXPECT_EQ(platform->calls, (std::vector<std::string>{"shortcut?", "backup", "set-clipboard:hi", "set-primary:hi",
                                                         "wait-modifiers", "paste:ShiftInsert"}));
    EXPECT_EQ(time.pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(10)});

    platform = std::make_shared<RecordingPlatform>();
    platform->shortcut_answer = PasteShortcut::ShiftInsert;
    // The new platform starts with an empty call list, but `time` is shared with the first part
    // and still holds its pause.
    time.pauses.clear();
    service(InsertionMode::Default, false);
    insert("hi");
    EXPECT_EQ(platform->calls,
              (std::vector<std::string>{"shortcut?", "backup", "set-clipboard:hi", "paste:ShiftInsert"}));
    EXPECT_TRUE(time.pauses.empty());
}

TEST_F(Inserter, CuttingComesAfterTheBackupAndAFailedCutStopsThePaste)
{
    platform->clipboard = text_clipboard("mine");
    service(InsertionMode::Paste);
    insert("new", kate(), true, false);
    // Cutting makes the application put the selection on the clipboard, so a backup made after it
    // would save the cut text and not the user's content.
    EXPECT_EQ(platform->calls, (std::vector<std::string>{"backup", "cut", "set-clipboard:new", "paste:Default"}));
    // The one pause in this sequence, recorded without moving the clock.
    EXPECT_EQ(time.pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(90)});
    time.advance_by(10'000);
    EXPECT_EQ(platform->clipboard, text_clipboard("mine"));

    platform->calls.clear();
    // A paste that fails is followed by typing, but a failed cut ends the insertion at once: the
    // selection is still in place and new text would go over it.
    platform->cut_result = failing(PlatformError::failed("no selection"));
    const auto outcome = insert("new", kate(), true, false);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.error_code, "E-INS-01");
    EXPECT_EQ(platform->calls, (std::vector<std::string>{"backup", "cut"})) << "no paste and no typing";
    // The backup was already made when the cut failed, and it goes to a restore as after any other
    // paste.
    EXPECT_EQ(time.waiting(), 1u) << "the restore is still scheduled";

    platform->calls.clear();
    mode_map.insert_or_assign("org.kde.kate", InsertionMode::Type);
    // Typing fails, so the insertion moves on to the paste, this time without the cut that was
    // asked for.
    platform->type_results = {failing(PlatformError::failed("t"))};
    service(InsertionMode::Paste);
    insert("typed", kate(), true, false);
    EXPECT_EQ(platform->count("cut"), 0u) << "the type path's fallback never cuts";
}

TEST_F(Inserter, AClipboardWriteFailureFallsBackToTypingAndAFailedRestoreIsLogged)
{
    platform->set_clipboard_result = std::unexpected(std::string("owner gone"));
    platform->restore_result = std::unexpected(std::string("still gone"));
    service(InsertionMode::Paste);
    const auto outcome = insert("hello");
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(outcome.method, "type via fallback");
    EXPECT_EQ(outcome.notes, std::vector<std::string>{"E-INS-09"});
    EXPECT_EQ(platform->count("paste:"), 0u);
    // The clipboard never held the text: nothing is put back over what it holds.
    time.advance_by(10'000);
    // A restore is scheduled for content the inserter has replaced. Here the write was refused, so
    // what the clipboard holds is still the user's.
    EXPECT_EQ(platform->count("restore"), 0u);

    // A restore after a paste that did reach the clipboard fails, and says so once.
    platform->set_clipboard_result = {};
    // Now the write works, and only the restore still carries its error.
    ASSERT_TRUE(insert("again").succeeded);
    ov::log::Capture logs;
    time.advance_by(10'000);
    EXPECT_TRUE(logs.contains(Level::Error, "Couldn't restore the clipboard after inserting [E-INS-11]"));
    // The error line gives the code but leaves out the platform's own message.
    EXPECT_FALSE(logs.contains(Level::Error, "still gone"));
    const auto after = platform->count("restore");
    time.advance_by(10'000);
    // Unlike a restore that meets a running insertion, one that fails is not tried again.
    EXPECT_EQ(platform->count("restore"), after) << "no second attempt";
}

TEST_F(Inserter, ARestoreAnswersOnlyForItsGenerationAndEndsItsMarker)
{
    platform->clipboard = text_clipboard("mine");
    service(InsertionMode::Paste);
    insert("pasted");
    // The number under which the waiting restore was scheduled. It is there only while a restore
    // is pending, so it has to be read after the paste and before the time moves.
    const auto generation = inserter->core().with_state([](InsertionState& s) { return *s.pending_restore; });
    // Asked at the moment of the paste, 708 ms early, the answer is to wait. A number that is not
    // the pending one is answered with Superseded, whatever the time, which is how outdated work
    // in the queue knows to do nothing.
    EXPECT_EQ(check_restore_due(inserter->core(), generation).kind, RestoreCheck::Kind::Wait);
    EXPECT_EQ(check_restore_due(inserter->core(), generation + 1).kind, RestoreCheck::Kind::Superseded);
    time.advance_by(10'000);
    // A finished restore clears the marker, so even its own number counts as superseded from then
    // on and cannot restore twice.
    EXPECT_EQ(inserter->core().with_state([](InsertionState& s) { return s.pending_restore; }), std::nullopt);
    EXPECT_EQ(check_restore_due(inserter->core(), generation).kind, RestoreCheck::Kind::Superseded);
}

} // namespace
} // namespace ov::app::recording
