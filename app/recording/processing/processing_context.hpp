#pragma once

// The state processing shares between the takes of one controller: the last
// failure the user is shown, the live upload of the take being recorded, and
// the wrong-language question. The capture feeds the live upload through `LiveUploadFeed`
// without ever waiting on the network.

#include "app/recording/delayed_call.hpp"
#include "app/recording/dictionary_port.hpp"
#include "app/recording/focus_insertion_port.hpp"
#include "app/recording/indicator_port.hpp"
#include "app/recording/keyboard_language_port.hpp"
#include "app/recording/live_upload_sink.hpp"
#include "app/recording/processing/language_prompt.hpp"
#include "app/recording/session_port.hpp"
#include "app/recording/take_processor.hpp"
#include "app/recording/user_notice_port.hpp"
#include "backend/ai/process_ai.hpp"
#include "backend/ai/selection.hpp"
#include "backend/session.hpp"
#include "backend/auth_client.hpp"
#include "backend/transcription/failures.hpp"
#include "backend/transcription/live_upload.hpp"
#include "backend/transcription/options.hpp"
#include "backend/transcription/result.hpp"
#include "core/async/runtime.hpp"
#include "core/config/manager.hpp"
#include "core/transcription/ai_command.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::backend {
class TranscriptionClient;
}

namespace ov::app::recording {

using ov::backend::ProcessingFailure;
using ov::core::recording::FocusTarget;
using ov::backend::TranscriptionError;
using ov::backend::TranscriptionOutcome;
using ov::backend::TranscriptionResult;
using ov::backend::UploadResult;

// Everything outside processing that a take reaches. A neighbour left unset
// is its null port, which does nothing and says so once.
struct ProcessingServices {
    std::shared_ptr<ov::core::ConfigManager> settings{};
    std::shared_ptr<ov::backend::TranscriptionClient> client{}; // none: nothing can be sent
    // The live upload's opening and the question's time limit; none: a thread of its own, and no limit.
    Scheduler schedule{};
    // Where a take's pipeline runs; none: each pipeline keeps a small runtime of its own.
    ov::core::async::Runtime* runtime = nullptr;
    bool wayland = false;
    // Spoken AI commands.
    ov::backend::ai::AiSender ai_send{};

    std::shared_ptr<IndicatorPort> indicator = std::make_shared<IndicatorPort>();
    // The take's window brought back, the insertion, and what spoken commands read from the desktop.
    std::shared_ptr<FocusInsertionPort> focus = std::make_shared<NullFocusInsertion>();
    std::shared_ptr<SessionPort> session = std::make_shared<NullSession>();
    // Detects the keyboard layout's language before an upload when the setting asks for it.
    std::shared_ptr<KeyboardLanguagePort> keyboard_language = std::make_shared<NullKeyboardLanguage>();
    // The learned dictionary suggestion.
    std::shared_ptr<DictionaryPort> dictionary = std::make_shared<NullDictionary>();
    std::shared_ptr<UserNoticePort> notices = std::make_shared<NullUserNotice>();
};

// The last failure the user was shown, with the kind it arose with.
struct LastFailure {
    std::string text{};
    ov::backend::FailureKind kind = ov::backend::FailureKind::NoSpeech;

    bool operator==(const LastFailure&) const = default;
};

class ProcessingContext : public std::enable_shared_from_this<ProcessingContext> {
public:
    static std::shared_ptr<ProcessingContext> create(ProcessingServices services);

    const ProcessingServices& services() const { return services_; }

    std::optional<std::string> last_failure_text() const;
    void set_last_failure(std::optional<LastFailure> failure);
    // The failure's text as the user reads it, with its kind.
    void set_last_failure(const ProcessingFailure& failure);
    // What the last failure's kind says a take without transcript was.
    ov::backend::FailureOutcome failure_outcome() const;

    // A recording starts: a fresh slot, the failure text cleared, chunks routed to the slot.
    std::shared_ptr<LiveUploadSlot> reset_processing_for_new_take();
    // The take stops: its slot, leaving none in place. Its upload stops being
    // the current one, so the next take's upload does not end it.
    std::shared_ptr<LiveUploadSlot> take_live_slot();
    // Chunks go nowhere any more, unless a newer take has routed them to its own slot.
    void release_live_stream();
    // Opens the take's upload and sends it what was captured so far. Blocking.
    void feed_live_upload();
    void push_live_chunk(const std::optional<std::vector<std::uint8_t>>& chunk);
    // Cancels the running upload, when there is one.
    void abort_live_upload();

    // The text the re-paste inserts again.
    void remember_last_transcription(const std::string& text);
    std::optional<std::string> last_transcription() const;

    // The wrong-language question, at most one open for all the takes.
    const std::shared_ptr<LanguagePrompts>& language_prompts() const { return prompts_; }
    // A recording starts: an open question of an older take ends.
    void on_new_recording_started() { prompts_->on_new_recording_started(); }

private:
    explicit ProcessingContext(ProcessingServices services);

    ProcessingServices services_;
    const std::shared_ptr<LanguagePrompts> prompts_;
    mutable std::mutex mutex_;   // the state below; never held across a wait
    std::optional<LastFailure> last_failure_;
    std::shared_ptr<LiveUploadSlot> live_slot_;
    std::shared_ptr<LiveUploadSlot> routed_slot_;   // where the capture's chunks go
    std::optional<std::string> last_transcription_;
};

// The controller's end of the live upload.
class LiveUploadFeed final : public LiveUploadSink {
public:
    explicit LiveUploadFeed(std::shared_ptr<ProcessingContext> context) : context_(std::move(context)) {}
    void take_requested() override { context_->on_new_recording_started(); }
    void begin_take() override;
    void start_upload() override;
    void push(const std::optional<std::vector<std::uint8_t>>& chunk) override { context_->push_live_chunk(chunk); }
    void abort() override { context_->abort_live_upload(); }
    std::shared_ptr<LiveUploadSlot> end_take() override { return context_->take_live_slot(); }

private:
    std::shared_ptr<ProcessingContext> context_;
};

// The choices of one upload from the settings; `language` overrides the setting.
ov::backend::TranscriptionOptions build_transcription_options(const ov::core::ConfigManager& settings,
                                                              const std::optional<std::string>& language);

} // namespace ov::app::recording
