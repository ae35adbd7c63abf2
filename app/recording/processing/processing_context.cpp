/*
 * Holds what a take's processing shares between threads: the last failure, the last transcript and
 * the slot through which audio is streamed while recording goes on. Two pointers lead to that
 * slot: the live one says the take still awaits processing, the routed one says where arriving
 * chunks go. Chunks are buffered in the slot until its upload is open, then sent straight on. The
 * context's mutex guards the pointers, the slot's own mutex its buffer and upload.
 */
#include "app/recording/processing/processing_context.hpp"

#include "backend/transcription/transcription_client.hpp"
#include "core/async/workers.hpp"
#include "core/text/trim.hpp"

namespace ov::app::recording {

std::shared_ptr<ProcessingContext> ProcessingContext::create(ProcessingServices services)
{
    return std::shared_ptr<ProcessingContext>(new ProcessingContext(std::move(services)));
}

ProcessingContext::ProcessingContext(ProcessingServices services)
    : services_(std::move(services)),
      prompts_(LanguagePrompts::create(
          {.settings = services_.settings, .indicator = services_.indicator, .schedule = services_.schedule}))
{
}

std::optional<std::string> ProcessingContext::last_failure_text() const
{
    std::lock_guard lock(mutex_);
    if (!last_failure_)
        return std::nullopt;
    return last_failure_->text;
}

void ProcessingContext::set_last_failure(std::optional<LastFailure> failure)
{
    std::lock_guard lock(mutex_);
    last_failure_ = std::move(failure);
}

void ProcessingContext::set_last_failure(const ProcessingFailure& failure)
{
    set_last_failure(LastFailure{.text = ov::backend::failure_text(failure), .kind = failure.kind});
}

ov::backend::FailureOutcome ProcessingContext::failure_outcome() const
{
    std::lock_guard lock(mutex_);
    // With no failure recorded, the outcome is that of NoSpeech.
    return ov::backend::failure_outcome_for(last_failure_ ? last_failure_->kind : ov::backend::FailureKind::NoSpeech);
}

std::shared_ptr<LiveUploadSlot> ProcessingContext::reset_processing_for_new_take()
{
    // Each take gets a new slot, so a feeder still busy with the previous one can tell by
    // comparing pointers that its take is over.
    auto slot = std::make_shared<LiveUploadSlot>();
    std::lock_guard lock(mutex_);
    last_failure_.reset();
    live_slot_ = slot;
    routed_slot_ = slot;
    return slot;
}

std::shared_ptr<LiveUploadSlot> ProcessingContext::take_live_slot()
{
    std::shared_ptr<LiveUploadSlot> slot;
    {
        std::lock_guard lock(mutex_);
        // Only the live pointer is cleared. The routed one stays, so chunks still arriving reach
        // this slot until release_live_stream.
        slot = std::exchange(live_slot_, nullptr);
    }
    std::shared_ptr<ov::backend::LiveUpload> upload;
    if (slot) {
        std::lock_guard lock(slot->mutex);
        upload = slot->upload;
    }
    if (upload && services_.client)
        services_.client->release_upload(upload);
    return slot;
}

void ProcessingContext::release_live_stream()
{
    std::lock_guard lock(mutex_);
    // A live slot here means that a new take has begun, and its routing must survive the late
    // release of the old one.
    if (!live_slot_)
        routed_slot_.reset();
}

void ProcessingContext::feed_live_upload()
{
    std::shared_ptr<LiveUploadSlot> slot;
    {
        std::lock_guard lock(mutex_);
        slot = live_slot_;
    }
    if (!slot || !services_.client || !services_.settings)
        return;
    // Refreshed before the options are built, since the language is resolved from the settings
    // there.
    if (services_.settings->get_language_setting() == "keyboard")
        services_.keyboard_language->refresh_keyboard_language();
    {
        // The refresh ran without the lock, so the take is checked again before an upload is
        // opened for it.
        std::lock_guard lock(mutex_);
        if (live_slot_ != slot)   // another take started, or this one was already processed
            return;
    }
    auto upload = services_.client->spawn_live_upload(build_transcription_options(*services_.settings, std::nullopt));
    {
        // Draining the buffer and publishing the upload under one lock keeps the audio in order: a
        // chunk arriving meanwhile waits, then goes to the upload behind the buffered ones.
        std::lock_guard lock(slot->mutex);
        for (const auto& chunk : slot->buffered)
            upload->push_chunk(std::as_bytes(std::span(chunk)));
        slot->buffered.clear();
        slot->upload = upload;
    }
    // The take stopped or was cancelled while the upload opened: nobody will
    // finish it, and processing sends the take whole.
    bool still_current = false;
    {
        std::lock_guard lock(mutex_);
        still_current = live_slot_ == slot;
    }
    if (!still_current) {
        services_.client->release_upload(upload);
        upload->cancel();
    }
}

void ProcessingContext::push_live_chunk(const std::optional<std::vector<std::uint8_t>>& chunk)
{
    std::shared_ptr<LiveUploadSlot> slot;
    {
        std::lock_guard lock(mutex_);
        slot = routed_slot_;
    }
    if (!slot)
        return;
    // Stands in for a missing chunk: 640 bytes are 320 two-byte samples, and 320 / 16000 is 0.02
    // s. Before the upload is open, a missing chunk is skipped, not buffered.
    static constexpr std::array<std::byte, 640> silence{};   // 20 ms at 16 kHz
    std::lock_guard lock(slot->mutex);
    if (!chunk) {
        if (slot->upload)
            slot->upload->push_chunk(std::span<const std::byte>(silence));
        return;
    }
    if (slot->upload)
        slot->upload->push_chunk(std::as_bytes(std::span(*chunk)));
    else
        slot->buffered.push_back(*chunk);
}

void ProcessingContext::abort_live_upload()
{
    {
        // A feeder still opening the upload finds its take gone.
        std::lock_guard lock(mutex_);
        live_slot_.reset();
        routed_slot_.reset();
    }
    if (services_.client)
        services_.client->abort_live_upload();
}

void ProcessingContext::remember_last_transcription(const std::string& text)
{
    // A blank transcript leaves the previous one in place.
    if (ov::text::trim_unicode_space(text).empty())
        return;
    std::lock_guard lock(mutex_);
    last_transcription_ = text;
}

std::optional<std::string> ProcessingContext::last_transcription() const
{
    std::lock_guard lock(mutex_);
    return last_transcription_;
}

void LiveUploadFeed::begin_take()
{
    context_->reset_processing_for_new_take();
}

void LiveUploadFeed::start_upload()
{
    // The closure owns the context, so the upload can be opened after this feed is gone. With a
    // scheduler it runs there with zero delay, otherwise on a named worker.
    auto run = [context = context_] { context->feed_live_upload(); };
    if (const auto& schedule = context_->services().schedule)
        schedule(std::chrono::milliseconds(0), std::move(run));
    else
        ov::core::async::process_workers().start("ov-live-upload", std::move(run));
}

ov::backend::TranscriptionOptions build_transcription_options(const ov::core::ConfigManager& settings,
                                                              const std::optional<std::string>& language)
{
    const auto user = settings.user_config();
    ov::backend::TranscriptionOptions options;
    // An explicit language, such as one picked by the user, wins over the configured one.
    options.language = language ? *language : settings.resolve_effective_language();
    const auto& realtime = user.realtimeTranscription;
    if (realtime.autoFormatterEnabled) {
        if (realtime.magicFormatterEngine == ov::core::MagicFormatterEngine::Classic)
            options.formatter = {.mode = ov::backend::MagicFormatter::Mode::Classic,
                                 .instructions = realtime.magicFormatterCustomInstructions};
        else
            options.formatter = {.mode = ov::backend::MagicFormatter::Mode::Standard, .instructions = std::nullopt};
    }
    // Only the variants are passed on; the language codes they are keyed by are dropped.
    for (const auto& [code, variant] : user.spelling)
        options.spelling.push_back(variant);
    options.sample_rate = 16000;
    return options;
}

} // namespace ov::app::recording
