/*
 * Forwards port calls to public std::function members, so a test changes one behaviour by
 * assigning a lambda instead of writing a subclass. The default lambdas are needed because calling
 * an empty std::function throws std::bad_function_call: a hook may be replaced, but not cleared.
 * Hooks run synchronously inside the port call. make() returns the concrete type, which lets a
 * test keep changing hooks after handing the same object on as a port.
 */
#pragma once

// Ports for the recording tests: each answers as the test sets it and tells
// the test what it was asked. A hook left unset does nothing and finds nothing;
// the fake session is signed in.

#include "app/recording/focus_insertion_port.hpp"
#include "app/recording/hotkey_port.hpp"
#include "app/recording/kept_takes_port.hpp"
#include "app/recording/session_port.hpp"
#include "app/recording/user_notice_port.hpp"

#include <functional>
#include <memory>

namespace ov::app::recording::testing {

class FakeSession final : public SessionPort {
public:
    // Independent of token: a test can keep has_session() true while signed_in() turns false, and
    // must set both hooks to have both say no.
    std::function<bool()> has = [] { return true; };
    std::function<bool()> token = [] { return true; };
    // Built from std::nullopt even though has and token say true, so a test that needs an access
    // token has to set this one as well.
    std::function<FreshSession(std::uint64_t)> fresh = [](std::uint64_t) { return FreshSession(std::nullopt); };
    std::function<void()> sign_out = [] {};

    bool has_session() override { return has(); }
    bool signed_in() override { return token(); }
    FreshSession fresh_access_token(std::uint64_t seconds) override { return fresh(seconds); }
    // Runs the hook and nothing else; has_session() and signed_in() keep their answers unless the
    // hook changes them.
    void sign_out_after_expiry() override { sign_out(); }
};

class FakeNotices final : public UserNoticePort {
public:
    std::function<void(const std::string&, const std::string&)> on_notify = [](const auto&, const auto&) {};
    std::function<void(std::string_view, nlohmann::ordered_json)> on_emit = [](std::string_view, const auto&) {};
    std::function<std::optional<std::size_t>(const ov::webview::DialogRequest&)> on_dialog = [](const auto&) {
        return std::optional<std::size_t>();
    };
    std::function<void(double)> on_level = [](double) {};
    std::function<void(std::string_view)> on_main_window = [](std::string_view) {};
    std::function<void(bool)> on_tray_recording = [](bool) {};
    std::function<void()> on_refresh_tray = [] {};

    void notify(const std::string& title, const std::string& body) override { on_notify(title, body); }
    void emit_main(std::string_view name, nlohmann::ordered_json payload) override
    {
        on_emit(name, std::move(payload));
    }
    void level_to_main(double level) override { on_level(level); }
    std::optional<std::size_t> show_dialog(const ov::webview::DialogRequest& request) override
    {
        return on_dialog(request);
    }
    void show_main_window(std::string_view reason) override { on_main_window(reason); }
    void tray_recording(bool recording) override { on_tray_recording(recording); }
    void refresh_tray() override { on_refresh_tray(); }
};

// Derives from the null port, so whatever is not overridden here keeps the base class's behaviour.
class FakeFocus final : public NullFocusInsertion {
public:
    std::function<std::optional<FocusTarget>()> target = [] { return std::optional<FocusTarget>(); };
    std::function<std::optional<FocusedApp>()> app = [] { return std::optional<FocusedApp>(); };
    // Returns the error text, or nullopt for success. The hook sees the target but not the moment.
    std::function<std::optional<std::string>(const FocusTarget&)> on_refocus = [](const FocusTarget&) {
        return std::optional<std::string>();
    };
    std::shared_ptr<TextInserter> text_inserter = std::make_shared<LoggingInserter>();

    std::optional<FocusTarget> capture_target() override { return target(); }
    std::optional<FocusedApp> focused_app() override { return app(); }
    Refocused refocus(const FocusTarget& to, RefocusMoment moment) override
    {
        // The optional is tested, not its text, so an empty string still counts as a failure. The
        // moment goes to refocus_failed() together with the text.
        if (auto error = on_refocus(to))
            return refocus_failed(moment, std::move(*error));
        return {};
    }
    std::shared_ptr<TextInserter> inserter() override { return text_inserter; }
};

class FakeKeptTakes final : public KeptTakesPort {
public:
    std::function<void(const TakeJob&, const TakeOutcome&)> keep = [](const auto&, const auto&) {};
    std::function<void()> succeeded = [] {};
    std::function<bool()> retryable = [] { return false; };
    std::function<void(const ov::backend::ProcessingFailure&)> describe = [](const auto&) {};

    void apply_keep_rules(const TakeJob& job, const TakeOutcome& outcome) override { keep(job, outcome); }
    void take_succeeded() override { succeeded(); }
    bool has_retryable_take() override { return retryable(); }
    void describe_failure(const ov::backend::ProcessingFailure& failure) override { describe(failure); }
    // These three have no hook, so a test cannot observe them through this fake.
    void retry_from_tray() override {}
    void dismiss_from_tray() override {}
    void retry_after_sign_in() override {}
};

class FakeHotkeys final : public HotkeyPort {
public:
    std::function<void(bool)> on_arm = [](bool) {};
    void arm_cancel(bool armed) override { on_arm(armed); }
    void next_dictation() override {}
};

// A port of the fake's kind with its hooks set by `set`.
template <class Fake, class Set>
std::shared_ptr<Fake> make(Set set)
{
    // Fake cannot be deduced and is named by the caller, as in make<FakeHotkeys>([&](auto& fake) {
    // ... }). Whatever the hooks capture by reference must outlive the last call made through the
    // fake.
    auto fake = std::make_shared<Fake>();
    set(*fake);
    return fake;
}

} // namespace ov::app::recording::testing
