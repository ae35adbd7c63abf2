// The focused-field search and the accessor's arithmetic against a scripted
// accessibility tree: the budgets, the depth, the window and the cache, which a
// real toolkit cannot be made to show on demand.

#include "platform/atspi/text_accessor.hpp"

#include <gtest/gtest.h>

#include <map>

namespace ov::platform::atspi {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One element of the scripted tree. A default node has no children, no parent and no state set, so
// a case spells out only what it depends on.
struct Node {
    std::vector<std::string> children{};
    std::optional<std::string> parent{};
    std::uint32_t role = 0;
    bool focused = false;
    bool active = false;
    bool text = false;
};

// One application per bus name; each call moves the clock on by `tick`.
class ScriptedClient final : public AtspiClient {
public:
    std::vector<AccessibleRef> applications;
    std::map<std::string, std::uint32_t> pids;
    std::map<std::string, Node> nodes; // by path, for every application alike
    std::string field_text;            // the text of every text node
    // When unset, the count is worked out from field_text. A case sets it to report a count that
    // disagrees with the text, such as -1 or 60,000.
    std::optional<std::int32_t> character_count;
    // Start and end offsets in characters, not bytes or UTF-16 units. Leaving it empty also makes
    // the selection count 0.
    std::optional<std::pair<std::int32_t, std::int32_t>> selection;
    std::int32_t caret = 0;
    // The single time source for both the search options and the accessors built by field_with. It
    // moves only through step() or when a case changes it by hand.
    Clock::time_point now{};
    // Zero by default, so time stands still during calls unless a case is about the deadline.
    Clock::duration tick{};
    int calls = 0;
    int text_fetches = 0;

    std::optional<std::vector<AccessibleRef>> atspi_get_root() override
    {
        step();
        return applications;
    }
    // A bus name without an entry in pids has no process, which is how the filler applications of
    // the visit budget case are passed over.
    std::optional<std::uint32_t> atspi_get_bus_name_pid(const std::string& bus_name) override
    {
        step();
        auto it = pids.find(bus_name);
        return it == pids.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::vector<std::string>> atspi_get_children(const std::string&, const std::string& path) override
    {
        step();
        return node(path).children;
    }
    // Only the focused and active states are scripted; a query for another state answers false.
    bool atspi_get_state(const std::string&, const std::string& path, std::uint32_t state) override
    {
        step();
        return state == kStateFocused ? node(path).focused : state == kStateActive && node(path).active;
    }
    std::optional<std::uint32_t> atspi_get_role(const std::string&, const std::string& path) override
    {
        step();
        return node(path).role;
    }
    std::optional<std::string> atspi_get_parent(const std::string&, const std::string& path) override
    {
        step();
        return node(path).parent;
    }
    bool atspi_get_interfaces(const std::string&, const std::string& path) override
    {
        step();
        return node(path).text;
    }
    // Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx.
    // "a\U0001F600b" has six bytes, three of them continuations, so the count is 3.
    std::optional<std::int32_t> atspi_get_character_count(const std::string&, const std::string&) override
    {
        step();
        if (character_count)
            return character_count;
        std::int32_t count = 0;
        for (unsigned char c : field_text)
            count += (c & 0xC0) != 0x80;
        return count;
    }
    // Ignores the requested offsets and hands back the whole text. Only this call raises
    // text_fetches, so the cache case can tell a real read from a reused one.
    std::optional<std::string> atspi_get_text(const std::string&, const std::string&, std::int32_t,
                                              std::int32_t) override
    {
        step();
        ++text_fetches;
        return field_text;
    }
    std::optional<std::int32_t> atspi_get_caret_offset(const std::string&, const std::string&) override
    {
        step();
        return caret;
    }
    std::optional<std::int32_t> atspi_get_n_selections(const std::string&, const std::string&) override
    {
        step();
        return selection ? 1 : 0;
    }
    std::optional<std::pair<std::int32_t, std::int32_t>> atspi_get_selection(const std::string&, const std::string&,
                                                                             std::int32_t) override
    {
        step();
        return selection;
    }

    // A chain of `depth` plain nodes below `top`, the last one a focused text field.
    std::string chain(const std::string& top, int depth)
    {
        std::string path = top;
        for (int level = 1; level <= depth; ++level) {
            // The level number is appended to the path, so chain("/app", 2) creates "/app/1" and
            // "/app/1/2". The cases rely on this naming to reach single nodes.
            const std::string child = path + "/" + std::to_string(level);
            // Both directions are linked: the search goes down through children, and the window
            // lookup climbs through parent.
            nodes[path].children.push_back(child);
            nodes[child].parent = path;
            path = child;
        }
        // With a depth of 0 the loop does nothing and `top` itself becomes the field.
        nodes[path].focused = true;
        nodes[path].text = true;
        nodes[path].role = 61; // a text entry
        return path;
    }

    // The clock captures this client by pointer, so the client must outlive the returned options.
    // It reads `now` afresh each time, which lets `tick` run the search into its deadline.
    SearchOptions options(std::uint32_t visits = 2000)
    {
        return {.visits = visits, .clock = [this] { return now; }};
    }

private:
    // Each scripted call passes through here before it answers, so the time a call costs has
    // already gone by when its result arrives.
    void step()
    {
        ++calls;
        now += tick;
    }
    // Inserts a default node for an unknown path, so a query about a path nobody scripted finds a
    // plain, childless element instead of failing.
    Node& node(const std::string& path) { return nodes[path]; }
};

// One application of process 42 on bus name :1.5, with the focused field `depth` levels below
// "/app". The default depth puts the field at "/app/1/2".
std::shared_ptr<ScriptedClient> one_app(int depth = 2)
{
    auto client = std::make_shared<ScriptedClient>();
    client->applications = {{":1.5", "/app"}};
    client->pids[":1.5"] = 42;
    client->chain("/app", depth);
    return client;
}

TEST(AtspiSearch, FindsTheFocusedFieldOfTheProcess)
{
    auto client = one_app();
    auto accessor = find_text_accessor(client, 42, client->options());
    ASSERT_NE(accessor, nullptr);
    EXPECT_EQ(accessor->path(), "/app/1/2");
    // No registry entry belongs to process 43, so the focused field of process 42 must not be
    // returned for it.
    EXPECT_EQ(find_text_accessor(client, 43, client->options()), nullptr);
}

TEST(AtspiSearch, OnlyTheFirstRegistryEntryOfAProcessIsWalked)
{
    auto client = std::make_shared<ScriptedClient>();
    // Both entries belong to process 42, but the first has an empty tree. A null result shows that
    // the search stops after it, although the second holds a focused field.
    client->applications = {{":1.5", "/empty"}, {":1.6", "/app"}};
    client->pids = {{":1.5", 42}, {":1.6", 42}};
    client->chain("/app", 1);
    EXPECT_EQ(find_text_accessor(client, 42, client->options()), nullptr);
}

TEST(AtspiSearch, AnApplicationPastTheVisitBudgetIsNotReached)
{
    for (const std::uint32_t entries : {1999u, 2001u}) {
        SCOPED_TRACE(entries);
        auto client = std::make_shared<ScriptedClient>();
        // Starting at 1 adds entries - 1 fillers, which makes the wanted application exactly entry
        // number `entries`. The fillers have no process id, so they use up visits without being
        // walked.
        for (std::uint32_t i = 1; i < entries; ++i)
            client->applications.push_back({":2." + std::to_string(i), "/other"});
        client->applications.push_back({":1.5", "/app"});
        client->pids[":1.5"] = 42;
        client->chain("/app", 1);
        // The 1999th entry leaves one visit for its field; the 2001st is never asked.
        EXPECT_EQ(find_text_accessor(client, 42, client->options()) != nullptr, entries == 1999u);
    }
}

TEST(AtspiSearch, TheDeadlineEndsTheSearch)
{
    auto client = one_app(3);
    client->tick = 100ms; // the walk reaches its third call after 250 ms
    EXPECT_EQ(find_text_accessor(client, 42, client->options()), nullptr);
    // The clock is not set back after the first search, so this one succeeds only because the time
    // limit runs from the start of each search.
    client->tick = 10ms;
    EXPECT_NE(find_text_accessor(client, 42, client->options()), nullptr);
}

TEST(AtspiSearch, AFocusedContainerWithoutTextIsWalkedInto)
{
    auto client = one_app(2);
    // Focus alone must not end the walk here: the text field lies below this node and would be
    // missed.
    client->nodes["/app/1"].focused = true; // focused, but no Text interface
    auto accessor = find_text_accessor(client, 42, client->options());
    ASSERT_NE(accessor, nullptr);
    EXPECT_EQ(accessor->path(), "/app/1/2");
}

TEST(AtspiSearch, ElementsBelowTheDeepestLevelAreExaminedButNotWalked)
{
    // Level 33 is examined as a child of level 32; level 34 is never reached.
    EXPECT_NE(find_text_accessor(one_app(33), 42, {}), nullptr);
    // Depths 33 and 34 lie on either side of the limit, so moving it by one level in either
    // direction fails one of the two expectations.
    auto deep = one_app(34);
    EXPECT_EQ(find_text_accessor(deep, 42, deep->options()), nullptr);
}

TEST(AtspiSearch, APasswordFieldIsFoundButNeverHandedOut)
{
    for (const std::uint32_t role : {kRolePasswordText, kRoleInvalid}) {
        auto client = one_app();
        // Replaces the text entry role set by chain(). The field keeps its focus and its text, so
        // the role alone is the reason for the null result.
        client->nodes["/app/1/2"].role = role;
        EXPECT_EQ(find_text_accessor(client, 42, client->options()), nullptr) << role;
    }
}

TEST(AtspiSearch, TheNearestWindowLikeAncestorIsTheWindow)
{
    auto client = one_app(3); // /app/1/2/3 below a panel, a dialog and a frame
    // The climb from the field passes over this role, then stops at the dialog on "/app/1". The
    // frame on "/app" is window-like too, but farther away.
    client->nodes["/app/1/2"].role = 39;
    client->nodes["/app/1"].role = kRoleDialog;
    client->nodes["/app"].role = kRoleFrame;
    auto accessor = find_text_accessor(client, 42, client->options());
    ASSERT_NE(accessor, nullptr);
    EXPECT_EQ(accessor->window_path(), "/app/1");

    // The window's ACTIVE state decides together with the field's own focus.
    EXPECT_FALSE(accessor->text_accessor_is_focused());
    // The accessor asks the client again on each call, so changes made to the nodes after the
    // search show up. The three checks cover focus alone, focus with an active window, and an
    // active window alone.
    client->nodes["/app/1"].active = true;
    EXPECT_TRUE(accessor->text_accessor_is_focused());
    client->nodes["/app/1/2/3"].focused = false;
    EXPECT_FALSE(accessor->text_accessor_is_focused());
}

TEST(AtspiSearch, WithNoVisitsLeftTheWindowStaysUnknown)
{
    auto client = one_app(1);
    // With this role "/app" would qualify as the window, so an unknown window can only come from
    // the spent budget.
    client->nodes["/app"].role = kRoleFrame;
    // One visit for the registry entry, one for the field.
    auto accessor = find_text_accessor(client, 42, client->options(2));
    ASSERT_NE(accessor, nullptr);
    EXPECT_EQ(accessor->window_path(), std::nullopt);
    EXPECT_TRUE(accessor->text_accessor_is_focused()) << "the field's own focus alone decides";
}

// Builds an accessor directly, without a search and without a window. The clock holds its own
// shared pointer, so the client lives as long as the accessor. The text is stored in the client,
// so a second call with the same client changes what earlier accessors read.
std::unique_ptr<AtspiTextAccessor> field_with(const std::shared_ptr<ScriptedClient>& client, std::string text)
{
    client->field_text = std::move(text);
    return std::make_unique<AtspiTextAccessor>(":1.5", "/app/1/2", std::nullopt, client,
                                               [client] { return client->now; });
}

TEST(AtspiTextAccessor, CharacterOffsetsBecomeUtf16Positions)
{
    // Inputs are in characters, while the expected start and length are in UTF-16 units. In the
    // first case the caret follows two characters, an emoji of two units and 'a' of one, which
    // gives position 3.
    struct Case {
        std::string text;
        std::optional<std::pair<std::int32_t, std::int32_t>> selection;
        std::int32_t caret;
        std::optional<Utf16Range> expected;
    };
    const Case cases[] = {
        {"\U0001F600ab", std::nullopt, 2, Utf16Range{3, 0}},    // the caret after 'a'
        {"\U0001F600ab", std::pair{0, 1}, 0, Utf16Range{0, 2}}, // the selection over the pair
        {"", std::nullopt, 0, Utf16Range{0, 0}},                // an empty field
        {"abc", std::pair{1, 4}, 0, std::nullopt},              // the end beyond the text
        {"abc", std::pair{2, 1}, 0, std::nullopt},              // the end before the start
        {"abc", std::pair{-1, 1}, 0, std::nullopt},             // a negative offset
        {"abc", std::nullopt, -1, std::nullopt},                // a negative caret
    };
    for (const auto& c : cases) {
        auto client = std::make_shared<ScriptedClient>();
        // The bad selections are paired with a caret of 0, which would be valid, so their empty
        // result shows that the caret does not stand in for a broken selection.
        client->selection = c.selection;
        client->caret = c.caret;
        EXPECT_EQ(field_with(client, c.text)->text_accessor_selection(), c.expected) << c.text;
    }
}

TEST(AtspiTextAccessor, RangesAreCutInUnitsAndNeverInsideAPair)
{
    auto client = std::make_shared<ScriptedClient>();
    // In units, 'a' is at 0, the emoji takes 1 and 2, and 'b' is at 3, so the length is 4. A slice
    // from 2 would start inside the pair, and one of two units from 3 would end at 5, past the
    // text.
    auto field = field_with(client, "a\U0001F600b");
    EXPECT_EQ(field->text_accessor_len(), 4u);
    EXPECT_EQ(field->text_accessor_slice(1, 2), "\U0001F600");
    EXPECT_EQ(field->text_accessor_slice(2, 2), std::nullopt);
    EXPECT_EQ(field->text_accessor_slice(3, 2), std::nullopt);
    // An empty slice is granted even when its start lies beyond the end.
    EXPECT_EQ(field->text_accessor_slice(9, 0), "");
    // The sum would wrap around to 1 and look like a valid end if overflow were not checked.
    EXPECT_EQ(field->text_accessor_slice(std::size_t(-1), 2), std::nullopt) << "start + len overflows";
}

TEST(AtspiTextAccessor, TheLargestFieldIsReadAndOneMoreCharacterIsNot)
{
    auto client = std::make_shared<ScriptedClient>();
    auto field = field_with(client, std::string(50'000, 'x'));
    EXPECT_EQ(field->text_accessor_len(), 50'000u);
    // Goes past the reuse time, so the longer text is really read instead of the cached one being
    // measured.
    client->now += 1s;
    client->field_text += 'x';
    EXPECT_EQ(field->text_accessor_len(), std::nullopt);
    // A negative count is below the size limit, so it has to be refused on its own account.
    client->character_count = -1;
    EXPECT_EQ(field->text_accessor_len(), std::nullopt);
}

TEST(AtspiTextAccessor, AReadIsReusedFor150Milliseconds)
{
    auto client = std::make_shared<ScriptedClient>();
    auto field = field_with(client, "first");
    EXPECT_EQ(field->text_accessor_slice(0, 5), "first");
    client->field_text = "second";
    // The text has changed, but the read is one millisecond short of its reuse time, so the length
    // is still that of "first".
    client->now += 149ms;
    EXPECT_EQ(field->text_accessor_len(), 5u);
    EXPECT_EQ(client->text_fetches, 1);
    // At exactly 150 ms the read no longer counts as fresh, and the length becomes that of
    // "second".
    client->now += 1ms;
    EXPECT_EQ(field->text_accessor_len(), 6u);
    // A fetch time after now counts as fresh.
    client->now -= 10s;
    EXPECT_EQ(field->text_accessor_slice(0, 6), "second");
    EXPECT_EQ(client->text_fetches, 2);
}

TEST(AtspiTextAccessor, AFailedReadKeepsTheCachedText)
{
    auto client = std::make_shared<ScriptedClient>();
    auto field = field_with(client, "kept");
    EXPECT_EQ(field->text_accessor_len(), 4u);
    client->now += 1s;
    // The count is over the limit, so the read fails; the outdated "kept" must not be returned in
    // its place.
    client->character_count = 60'000;
    EXPECT_EQ(field->text_accessor_len(), std::nullopt);
    client->character_count.reset();
    // The clock has not moved since the failure, so this shows that a failed read does not block
    // the next one.
    client->field_text = "new";
    EXPECT_EQ(field->text_accessor_len(), 3u);
}

} // namespace
} // namespace ov::platform::atspi
