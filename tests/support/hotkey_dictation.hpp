#pragma once

// The real program on the desktop rig with a signed-in account, driven by its
// global hotkey: XTEST key events on the rig's display (XTEST input let
// through with OV_HOTKEY_ALLOW_XTEST), speech into the virtual microphone, and
// the recorder client holding the focus to receive the text. Header-only: the
// user links the X11 typing library for `xtest_fake_key`.

#include "core/base/owned.hpp"
#include "platform/x11/x11_keys.hpp"
#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/key_recorder.hpp"
#include "support/speech.hpp"
#include "support/stand_in_account.hpp"
#include "support/stand_in_transcription.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov::test {

inline constexpr xcb_keycode_t kXControl = 37;
inline constexpr xcb_keycode_t kXSpace = 65;
inline constexpr xcb_keycode_t kXOne = 10;

// What every dictation needs of the rig; a test may ask for more.
inline constexpr RigParts kDictationRig{.display = true, .audio = true, .stand_in = true};

// How the program is started, beyond the defaults.
struct HotkeyDictationStart {
    Environment environment{};                 // added to the program's
    std::function<void(DesktopRig&)> before{}; // run on the rig before the program starts
    RigParts parts = kDictationRig;
};

class HotkeyDictation {
public:
    explicit HotkeyDictation(const std::string& executable, StandInTranscriptionOptions transcription = {},
                             std::string speech = "one two three four five six seven eight",
                             HotkeyDictationStart start = {})
        : rig_(start.parts),
          transcription_(rig_.stand_in(), std::move(transcription)),
          speech_text_(std::move(speech))
    {
        if (start.before)
            start.before(rig_);
        start.environment.emplace("OV_HOTKEY_ALLOW_XTEST", "1");
        driver_.emplace(rig_, executable, start.environment);
        keys_.reset(xcb_connect(rig_.display().display().c_str(), nullptr));
        if (xcb_connection_has_error(keys_.get()))
            throw std::runtime_error("no X connection for the test's keys");
    }
    HotkeyDictation(const std::string& executable, HotkeyDictationStart start)
        : HotkeyDictation(executable, {}, "one two three four five six seven eight", std::move(start))
    {
    }

    // Started, signed in and the strip ready; an empty text, else what is missing.
    std::string signed_in()
    {
        using namespace std::chrono_literals;
        if (!wait_until([&] { return log_has("Main window loaded"); }, 90s))
            return "the main window did not load";
        if (!driver_->call_command("request_otp", {{"email", "someone@example.com"}}).contains("value"))
            return "no sign-in code";
        if (!driver_->call_command("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}})
                 .contains("value"))
            return "the sign-in failed";
        if (!wait_until([&] { return strip() == "ready"; }, 30s))
            return "the strip is not ready: " + strip();
        return {};
    }

    // Signed in and the X11 hotkeys monitored; an empty text, else what is missing.
    std::string ready()
    {
        using namespace std::chrono_literals;
        if (auto missing = signed_in(); !missing.empty())
            return missing;
        if (!wait_until([&] { return log_has("Hotkey monitoring started (X11)"); }, 30s))
            return "no X11 hotkey monitoring";
        // Bound and grabbed: from here on the combination is kept from the focused client.
        if (!wait_until([&] { return log_has("Recording hotkey set: CommandOrControl+Space (toggle, exclusive)"); },
                        30s))
            return "the recording hotkey was not registered with its grab";
        set_keyboard_layout(rig_.environment(), "us");
        make_speech_wav(speech_text_, speech_);
        return {};
    }

    // Hold (false) or toggle (true); waits for the hotkey to be registered again with it.
    bool set_toggle(bool toggle)
    {
        using namespace std::chrono_literals;
        const std::string line = toggle ? "(toggle, exclusive)" : "(hold, exclusive)";
        const auto before = count_in_log(line);
        driver_->call_command("update_config", {{"partial", {{"user", {{"toggleRecordingHotkey", toggle}}}}}});
        return wait_until([&] { return count_in_log(line) > before; }, 30s);
    }

    KeyRecorder recorder(const std::string& name = "recorder")
    {
        return KeyRecorder(ORVANE_KEY_RECORDER, rig_.environment(), rig_.root() / (name + ".log"));
    }

    void key(xcb_keycode_t code, bool press)
    {
        if (!platform::x11::xtest_fake_key(keys_.get(), code, press, 0) || !platform::x11::x11_sync(keys_.get()))
            throw std::runtime_error("an XTEST key event failed");
    }
    // Pressed in order, then let go in reverse.
    void chord(const std::vector<xcb_keycode_t>& codes)
    {
        for (const auto code : codes)
            key(code, true);
        for (auto code = codes.rbegin(); code != codes.rend(); ++code)
            key(*code, false);
    }
    void press_hotkey()
    {
        key(kXControl, true);
        key(kXSpace, true);
    }
    void release_hotkey()
    {
        key(kXSpace, false);
        key(kXControl, false);
    }

    // Plays the speech into the microphone and waits until it has been played.
    bool speak()
    {
        using namespace std::chrono_literals;
        auto playing = rig_.audio().play_into_microphone(speech_);
        return wait_until([&] { return !playing.running(); }, 30s);
    }

    // A command through the main page's bridge: {"value": reply} or {"error": text}.
    nlohmann::json command(const std::string& name, const nlohmann::json& args = nlohmann::json::object())
    {
        return driver_->call_command(name, args);
    }

    // A script in the main page; its `return` value comes back.
    nlohmann::json run(const std::string& script) { return driver_->execute(script); }

    // A text the main page's script returns; empty for anything else.
    std::string text(const std::string& script)
    {
        const auto value = driver_->execute(script);
        return value.is_string() ? value.get<std::string>() : std::string();
    }

    // The text stored under `user.<key>` in config.json; empty when absent.
    std::string stored(const std::string& key) const
    {
        const auto config =
            nlohmann::json::parse(read_file(rig_.config_home() / "orvane" / "config.json"), nullptr, false);
        if (!config.is_object() || !config.contains("user") || !config["user"].is_object())
            return {};
        const auto& user = config["user"];
        return user.contains(key) && user[key].is_string() ? user[key].get<std::string>() : std::string();
    }

    std::string strip()
    {
        const auto state = driver_->execute("return document.getElementById('readyStrip').dataset.state;");
        return state.is_string() ? state.get<std::string>() : std::string();
    }

    bool log_has(const std::string& line) const { return read_file(log_).find(line) != std::string::npos; }
    std::size_t count_in_log(const std::string& part) const
    {
        const auto text = read_file(log_);
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }
    std::string log() const { return read_file(log_); }

    DesktopRig& rig() { return rig_; }
    StandInTranscription& transcription() { return transcription_; }
    WebDriver& driver() { return *driver_; }

private:
    DesktopRig rig_;
    StandInAccount account_{rig_.stand_in()};
    StandInTranscription transcription_;
    std::string speech_text_;
    std::filesystem::path log_ = rig_.config_home() / "orvane" / "diagnostics.log";
    std::filesystem::path speech_ = rig_.root() / "speech.wav";
    std::optional<WebDriver> driver_;
    Owned<xcb_connection_t, xcb_disconnect> keys_;
};

} // namespace ov::test
