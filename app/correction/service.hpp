#pragma once

// Correction learning in the application: the observer's thread
// "ov-correction" and its channel, the learning store behind its lock, and the
// three faces the rest of the application sees of them: the inserter's
// listener, processing's queued suggestion and the indicator's answers.

#include "app/commands/suggestion_learning.hpp"
#include "app/recording/dictionary_port.hpp"
#include "app/recording/inserter/inserter_service.hpp"
#include "core/async/blocking_channel.hpp"
#include "core/async/named_thread.hpp"
#include "core/correction/learning_pass.hpp"
#include "core/correction/observer.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace ov::app {

using ov::core::correction::ObserverMessage;
using ov::core::correction::WordSubstitution;

struct CorrectionParts {
    std::filesystem::path learning_file;
    // The setting, read when asked.
    std::function<bool()> learning_enabled = [] { return false; };
    // Whether the accessibility bus can be reached.
    std::function<bool()> bus_available{};
    // The focused field of the process; once `stop` is requested, the search
    // and the field's reads end at once.
    std::function<std::unique_ptr<ov::core::desktop::TextAccessor>(std::uint32_t pid, std::stop_token stop)>
        find_field{};
    // Posted to the indicator; neither waits.
    std::function<void(const WordSubstitution&)> offer = [](const WordSubstitution&) {};
    std::function<void()> withdraw = [] {};
    std::function<std::uint64_t()> now_ms{};
};

class CorrectionService final : public recording::InsertionListener,
                                public recording::DictionaryPort,
                                public commands::SuggestionLearning {
public:
    // Starts the observer's thread; without it the service still answers, but
    // no insertion is watched.
    explicit CorrectionService(CorrectionParts parts);
    ~CorrectionService() override;

    // Never blocks; dropped once the observer has ended.
    void send(ObserverMessage message);

    void on_inserted(const std::string& text, const std::optional<recording::FocusedApp>& target) override;
    // A copy of the queued suggestion, left queued.
    std::optional<std::pair<std::string, std::string>> queued_suggestion() override;
    void stop_observation(std::string_view reason) override;
    std::optional<indicator::WordSubstitution> queued_answer() override;
    void settle_suggestion(const indicator::WordSubstitution& pair, bool suppress) override;
    // A shown suggestion timed out: it is no longer queued, its records stay.
    void clear_queued_suggestion();

    // The quit sequence: the observer is told to end its observation and its
    // thread, without waiting for it, and the field reads under way end at once.
    void request_stop();
    // The same, then waits for the thread to end: no longer than its last
    // learning pass.
    void stop();

private:
    CorrectionParts parts_;
    std::mutex learning_lock_;
    ov::core::correction::LearningStore store_;
    ov::core::correction::LearningTarget target_;
    std::mutex sender_mutex_;
    ov::core::async::BlockingChannel<ObserverMessage>::Sender sender_;
    ov::core::async::NamedThread thread_;
};

} // namespace ov::app
