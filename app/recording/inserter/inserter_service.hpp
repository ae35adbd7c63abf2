#pragma once

// The one text-insertion service: for one text and one target application it
// chooses typing or pasting from the user's settings and the platform's
// answer for the target, prepares the text, inserts it with its fallbacks,
// reports how, and remembers the target among the recent ones.
//
// `insert_text` blocks (platform calls, the gates, typing pauses): call it on
// a blocking worker, never on the GTK main thread or an async worker.

#include "app/recording/inserter/inserter_core.hpp"
#include "app/recording/processing/insertion.hpp"
#include "core/config/manager.hpp"

#include <memory>
#include <mutex>

namespace ov::app::recording {

using ov::core::desktop::FocusedApp;

// Hears of every successful insertion; correction learning listens here.
// It must return at once.
class InsertionListener {
public:
    virtual ~InsertionListener() = default;
    virtual void on_inserted(const std::string& text, const std::optional<FocusedApp>& target) = 0;
};

// Hears nothing.
std::shared_ptr<InsertionListener> null_insertion_listener();

struct InserterParts {
    std::shared_ptr<ov::platform::PlatformIntegration> platform;
    std::shared_ptr<ov::core::ConfigManager> settings;
    bool wayland_session = false; // from the session detected at start-up
    InserterTiming timing;
    std::shared_ptr<InsertionListener> listener = null_insertion_listener();
};

class InserterService final : public TextInserter {
public:
    explicit InserterService(InserterParts parts);

    // The request's target and text; its two options go to the paste path unchanged.
    InsertOutcome insert_text(const InsertRequest& request) override;

    InsertOutcome insert(std::optional<FocusedApp> target, const std::string& text, bool option_a, bool option_b);

    void set_listener(std::shared_ptr<InsertionListener> listener);

    InserterCore& core() { return *core_; }

private:
    void record_recent_target(const FocusedApp& target);
    void tell_listener(const std::string& text, const std::optional<FocusedApp>& target);

    std::shared_ptr<ov::core::ConfigManager> settings_;
    std::shared_ptr<InserterCore> core_;
    std::mutex listener_mutex_;
    std::shared_ptr<InsertionListener> listener_;
};

} // namespace ov::app::recording
