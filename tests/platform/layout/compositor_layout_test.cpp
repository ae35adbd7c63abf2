#include "platform/layout/compositor_layout.hpp"
#include "platform/layout/layout_watch.hpp"
#include "platform/layout/watchers.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace ov::platform::layout {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

const XkbRegistry& registry()
{
    static const XkbRegistry parsed = XkbRegistry::parse(R"j(
<layout><configItem><name>us</name><description>English (US)</description></configItem>
  <variantList><variant><configItem><name>intl</name><description>English (US, intl., with dead keys)</description></configItem></variant></variantList></layout>
<layout><configItem><name>de</name><description>German</description></configItem>
  <variantList><variant><configItem><name>neo</name><description>German (Neo 2)</description></configItem></variant></variantList></layout>)j");
    return parsed;
}

TEST(HyprlandLayout, TheMainKeyboardIsReadAndVirtualKeyboardsAreSkipped)
{
    const char* devices = R"j({"keyboards":[
        {"name":"hl-virtual-keyboard-1","layout":"fr","main":true},
        {"name":"orvane-virtual-keyboard","layout":"ru","variant":"","main":true},
        {"name":"at-translated-set-2-keyboard","rules":"evdev","model":"pc105","layout":"us,de","variant":"",
         "options":"grp:alt_shift_toggle","active_keymap":"German","main":false}]})j";
    const auto layout = read_hyprland_keyboard_layout(devices, false, registry());
    ASSERT_TRUE(layout);
    EXPECT_EQ(*layout, (KeyboardLayout{.rules = "evdev",
                                       .model = "pc105",
                                       .layout = "us,de",
                                       .variant = std::nullopt,
                                       .options = "grp:alt_shift_toggle",
                                       .active_index = 1,
                                       .active_known = true}));
    const auto own = read_hyprland_keyboard_layout(devices, true, registry());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->layout, "ru");
    EXPECT_TRUE(own->active_known);

    EXPECT_EQ(read_hyprland_keyboard_layout(R"j({"keyboards":[{"name":"hl-virtual-keyboard-1","layout":"fr"}]})j",
                                            false, registry()),
              std::nullopt);
    EXPECT_EQ(read_hyprland_keyboard_layout(R"j({"keyboards":[{"name":"k","layout":"us"}]})j", true, registry()),
              std::nullopt);
    EXPECT_EQ(read_hyprland_keyboard_layout(R"j({"mice":[]})j", false, registry()), std::nullopt);
    EXPECT_EQ(read_hyprland_keyboard_layout("not json", false, registry()), std::nullopt);
}

TEST(HyprlandLayout, TheActiveKeymapMatchesLayoutAndVariantThenLayoutAlone)
{
    struct Case {
        const char* keyboard;
        std::uint32_t index;
        bool known;
    };
    const Case cases[] = {
        {R"j({"layout":"us,de,de","variant":",,neo","active_keymap":"German (Neo 2)"})j", 2, true},
        {R"j({"layout":"us,de","variant":"intl,","active_keymap":"German (Neo 2)"})j", 1, true}, // variant not listed
        {R"j({"layout":"us,de","active_keymap":"Klingon"})j", 0, false},
        {R"j({"layout":"us,de","active_keymap":7})j", 0, false},
        {R"j({"layout":"de"})j", 0, true},
    };
    for (const auto& c : cases) {
        const auto layout =
            read_hyprland_keyboard_layout(std::string(R"j({"keyboards":[)j") + c.keyboard + "]}", false, registry());
        ASSERT_TRUE(layout) << c.keyboard;
        EXPECT_EQ(layout->active_index, c.index) << c.keyboard;
        EXPECT_EQ(layout->active_known, c.known) << c.keyboard;
    }
}

TEST(SwayLayout, TheFirstRealKeyboardsDescriptionsBecomeLayoutsAndVariants)
{
    const auto inputs = Json::parse(R"j([
        {"type":"pointer","name":"mouse","xkb_layout_names":["German"]},
        {"type":"keyboard","name":"Orvane Virtual Keyboard","xkb_layout_names":["German"]},
        {"type":"keyboard","name":"Power Button","xkb_layout_names":[]},
        {"type":"keyboard","name":"AT keyboard","xkb_layout_names":["English (US, intl., with dead keys)","German"],
         "xkb_active_layout_index":1}])j");
    EXPECT_EQ(read_sway_keyboard_layout(inputs, registry()),
              (KeyboardLayout{.layout = "us,de", .variant = "intl,", .active_index = 1, .active_known = true}));

    const auto one = Json::parse(R"j([{"type":"keyboard","xkb_layout_names":["German"]}])j");
    EXPECT_EQ(read_sway_keyboard_layout(one, registry()), (KeyboardLayout{.layout = "de", .active_known = true}));
    const auto two_unknown_index = Json::parse(R"j([{"type":"keyboard","xkb_layout_names":["German","English (US)"],
        "xkb_active_layout_index":-1}])j");
    EXPECT_EQ(read_sway_keyboard_layout(two_unknown_index, registry()),
              (KeyboardLayout{.layout = "de,us", .active_known = false}));

    // One description the registry does not know spoils this input; later inputs are not tried.
    const auto unknown = Json::parse(R"j([{"type":"keyboard","xkb_layout_names":["English (US)","Klingon"]},
        {"type":"keyboard","xkb_layout_names":["German"]}])j");
    EXPECT_EQ(read_sway_keyboard_layout(unknown, registry()), std::nullopt);
    EXPECT_EQ(read_sway_keyboard_layout(one, XkbRegistry{}), std::nullopt);
    EXPECT_EQ(read_sway_keyboard_layout(Json::object(), registry()), std::nullopt);
}

TEST(LayoutEvents, OnlyLayoutSwitchesCount)
{
    EXPECT_TRUE(is_hyprland_layout_line("activelayout>>"));
    EXPECT_TRUE(is_hyprland_layout_line("activelayout>>at-keyboard,German"));
    EXPECT_FALSE(is_hyprland_layout_line("activelayout>"));
    EXPECT_FALSE(is_hyprland_layout_line("activewindow>>kitty,~"));

    constexpr std::uint32_t event = 0x80000000u | 21u;
    EXPECT_TRUE(is_sway_layout_event(event, R"j({"change":"xkb_layout","input":{}})j"));
    EXPECT_TRUE(is_sway_layout_event(event, R"j({"change":"xkb_keymap"})j"));
    EXPECT_FALSE(is_sway_layout_event(event, R"j({"change":"added"})j"));
    EXPECT_FALSE(is_sway_layout_event(2, R"j({"change":"xkb_layout"})j")); // a reply, not an event
    EXPECT_FALSE(is_sway_layout_event(event, R"j({"success":true})j"));

    for (const char* key : {"sources", "current", "mru-sources"})
        EXPECT_TRUE(is_input_sources_key(key));
    EXPECT_FALSE(is_input_sources_key("xkb-options"));
}

// Notices arrive at scripted times on a clock that only the script moves.
class ScriptedNotices final : public NoticeWait {
public:
    ScriptedNotices(std::vector<std::chrono::milliseconds> notices, std::chrono::milliseconds closes)
        : notices_(notices.begin(), notices.end()),
          closes_(closes)
    {
    }

    Outcome wait() override
    {
        if (notices_.empty()) {
            now_ = start_ + closes_;
            return Outcome::Closed;
        }
        now_ = start_ + notices_.front();
        notices_.pop_front();
        return Outcome::Notice;
    }
    Outcome wait_until(Clock::time_point deadline) override
    {
        const auto next = notices_.empty() ? start_ + closes_ : start_ + notices_.front();
        if (next > deadline) {
            now_ = deadline;
            return Outcome::Quiet;
        }
        return wait();
    }
    Clock::time_point now() const override { return now_; }

    std::chrono::milliseconds elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
    }

private:
    Clock::time_point start_{};
    Clock::time_point now_{};
    std::deque<std::chrono::milliseconds> notices_;
    std::chrono::milliseconds closes_;
};

TEST(LayoutWatch, ABurstOfNoticesGivesOneCallbackAQuietPeriodAfterItsLast)
{
    struct Case {
        std::vector<std::chrono::milliseconds> notices;
        std::chrono::milliseconds closes;
        std::vector<std::chrono::milliseconds> callbacks;
    };
    const Case cases[] = {
        {{0ms, 100ms, 250ms}, 10s, {450ms}},
        {{0ms, 300ms}, 10s, {200ms, 500ms}},
        {{0ms}, 50ms, {}}, // the source ended inside the quiet period
        {{}, 0ms, {}},
    };
    for (const auto& c : cases) {
        ScriptedNotices notices(c.notices, c.closes);
        std::vector<std::chrono::milliseconds> called;
        run_layout_watch(notices, [&] { called.push_back(notices.elapsed()); });
        EXPECT_EQ(called, c.callbacks);
    }
}

} // namespace
} // namespace ov::platform::layout
