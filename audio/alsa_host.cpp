// The ALSA host, used when no PulseAudio server answers: PCM device hints for
// the list, and a capture PCM read on its own thread.

#include "audio/audio_host.hpp"
#include "core/base/owned.hpp"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace ov::audio {

// Takes the negative errno values that alsa-lib returns. Codes without a kind of their own become
// Backend, and each result carries alsa-lib's text.
HostError alsa_error(int code)
{
    switch (code) {
    case -ENODEV:
    case -ENOENT: return {HostErrorKind::DeviceNotAvailable, snd_strerror(code)};
    case -EACCES: return {HostErrorKind::PermissionDenied, snd_strerror(code)};
    case -EBUSY: return {HostErrorKind::Busy, snd_strerror(code)};
    default: return {HostErrorKind::Backend, snd_strerror(code)};
    }
}

namespace {

constexpr const char* kDefaultDevice = "default";
constexpr int kWaitMs = 100;   // how often the reader looks at its stop flag

// Pairs an ALSA format with the application's own. The table below is read both ways: in order to
// pick a default, and by `format` when a stream is opened.
struct AlsaFormat {
    snd_pcm_format_t alsa;
    SampleFormat format;
};

// In order of preference for a device's default configuration.
constexpr AlsaFormat kAlsaFormats[] = {
    {SND_PCM_FORMAT_FLOAT_LE, SampleFormat::F32}, {SND_PCM_FORMAT_S16_LE, SampleFormat::I16},
    {SND_PCM_FORMAT_S32_LE, SampleFormat::I32},   {SND_PCM_FORMAT_S24_LE, SampleFormat::I24},
    {SND_PCM_FORMAT_U8, SampleFormat::U8},        {SND_PCM_FORMAT_S8, SampleFormat::I8},
    {SND_PCM_FORMAT_U16_LE, SampleFormat::U16},   {SND_PCM_FORMAT_U24_LE, SampleFormat::U24},
    {SND_PCM_FORMAT_U32_LE, SampleFormat::U32},   {SND_PCM_FORMAT_FLOAT64_LE, SampleFormat::F64},
};

// Tried in this order, so a device offering 44100 and 16000 but not 48000 gets 44100.
constexpr std::uint32_t kPreferredRates[] = {48'000, 44'100, 16'000};

using Pcm = Owned<snd_pcm_t, snd_pcm_close>;
using HwParams = Owned<snd_pcm_hw_params_t, snd_pcm_hw_params_free>;

// The handle is owned from the moment it opens, so an early return in a caller closes it.
std::expected<Pcm, HostError> open_capture(const std::string& device, int mode)
{
    snd_pcm_t* raw = nullptr;
    if (int rc = snd_pcm_open(&raw, device.c_str(), SND_PCM_STREAM_CAPTURE, mode); rc < 0)
        return std::unexpected(alsa_error(rc));
    return Pcm(raw);
}

// Fills the parameters with the full range the device supports, which the format and rate tests
// then query.
std::expected<HwParams, HostError> any_params(snd_pcm_t* pcm)
{
    snd_pcm_hw_params_t* raw = nullptr;
    if (int rc = snd_pcm_hw_params_malloc(&raw); rc < 0)
        return std::unexpected(alsa_error(rc));
    HwParams params(raw);
    if (int rc = snd_pcm_hw_params_any(pcm, params.get()); rc < 0)
        return std::unexpected(alsa_error(rc));
    return params;
}

class AlsaInputStream final : public InputStream {
public:
    // The thread starts in the body, when the other members are already set, because run() uses
    // them at once.
    AlsaInputStream(Pcm pcm, StreamConfig config, DataCallback on_data, ErrorCallback on_error)
        : pcm_(std::move(pcm)), config_(config), on_data_(std::move(on_data)), on_error_(std::move(on_error))
    {
        reader_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    // Joins before the members go, so the PCM is not closed under a running read. This can take up
    // to one wait of 100 ms plus a running callback. The stream must not be destroyed from its own
    // callbacks, as the thread would then join itself.
    ~AlsaInputStream() override
    {
        reader_.request_stop();
        reader_.join();
    }

private:
    void run(std::stop_token stop)
    {
        const std::size_t frame_bytes = bytes_per_sample(config_.format) * config_.channels;
        // Without a requested size a read covers 10 ms: 48000 / 100 = 480 frames.
        const snd_pcm_uframes_t period = config_.buffer_frames.value_or(config_.sample_rate / 100);
        std::vector<std::byte> buffer(period * frame_bytes);
        snd_pcm_start(pcm_.get());
        while (!stop.stop_requested()) {
            int rc = snd_pcm_wait(pcm_.get(), kWaitMs);
            if (rc == 0)
                continue;
            // A failed wait is carried into `got`, so overruns and errors share the handling below
            // whether the wait or the read met them.
            snd_pcm_sframes_t got = rc < 0 ? rc : snd_pcm_readi(pcm_.get(), buffer.data(), period);
            // The PCM is opened non-blocking, so a read may find nothing yet; that is no error.
            if (got == -EAGAIN)
                continue;
            // An overrun or a suspend stops the PCM. It is reported, then the device is prepared
            // and started again, and capture goes on with a gap.
            if (got == -EPIPE || got == -ESTRPIPE) {
                on_error_({HostErrorKind::BufferXrun, {}});
                snd_pcm_prepare(pcm_.get());
                snd_pcm_start(pcm_.get());
                continue;
            }
            if (got < 0) {
                on_error_(alsa_error(static_cast<int>(got)));
                // Other errors end the thread: the callback hears of it once, and no more data
                // follows.
                return;
            }
            // Passes only the frames really read, which may be fewer than a period. The buffer is
            // reused by the next read, so the span holds only during the call, which runs on the
            // reader thread.
            on_data_(std::span(buffer.data(), static_cast<std::size_t>(got) * frame_bytes));
        }
    }

    Pcm pcm_;
    StreamConfig config_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    std::jthread reader_;
};

class AlsaHost final : public AudioHost {
public:
    HostKind kind() const override { return HostKind::Alsa; }

    std::expected<std::optional<std::string>, HostError> default_input_device() override
    {
        // Names ALSA's "default" without probing it; a device that cannot be used shows up when it
        // is opened.
        return std::optional<std::string>(kDefaultDevice);
    }

    std::expected<std::vector<HostDevice>, HostError> input_devices() override
    {
        void** hints = nullptr;
        if (int rc = snd_device_name_hint(-1, "pcm", &hints); rc < 0)
            return std::unexpected(alsa_error(rc));
        std::vector<HostDevice> devices;
        // The hint list ends with a null entry.
        for (void** hint = hints; *hint; ++hint) {
            Owned<char, free> name(snd_device_name_get_hint(*hint, "NAME"));
            Owned<char, free> desc(snd_device_name_get_hint(*hint, "DESC"));
            Owned<char, free> ioid(snd_device_name_get_hint(*hint, "IOID"));
            // ALSA leaves IOID out for a device that does both directions, so a missing value is
            // kept and only other values than "Input" are skipped.
            if (!name || (ioid && std::string_view(ioid.get()) != "Input"))
                continue;
            std::optional<std::string> label;
            if (desc) {
                std::string text(desc.get());
                // Keeps the first line of the description: "USB Audio\nFront speakers" becomes
                // "USB Audio". Without a line break, find() gives npos and the whole text stays.
                label = text.substr(0, text.find('\n'));
            }
            devices.push_back({name.get(), std::move(label)});
        }
        snd_device_name_free_hint(hints);
        return devices;
    }

    // Opens the device only to question it; the PCM closes again on return. The tests do not
    // narrow the parameters, so format, channels and rate are each checked alone, not as a
    // combination.
    std::expected<InputConfig, HostError> default_input_config(const std::string& device) override
    {
        auto pcm = open_capture(device, SND_PCM_NONBLOCK);
        if (!pcm)
            return std::unexpected(pcm.error());
        auto params = any_params(pcm->get());
        if (!params)
            return std::unexpected(params.error());
        InputConfig config;
        for (const auto& f : kAlsaFormats)
            if (snd_pcm_hw_params_test_format(pcm->get(), params->get(), f.alsa) == 0) {
                config.format = f.format;
                config.format_name = std::string(to_string(f.format));
                break;
            }
        if (!config.format)
            return std::unexpected(HostError{HostErrorKind::UnsupportedConfig, {}});
        unsigned channels = 1;
        snd_pcm_hw_params_get_channels_min(params->get(), &channels);
        // Takes the fewest channels the device allows, and at least one.
        config.channels = static_cast<std::uint16_t>(std::max(channels, 1u));
        unsigned rate = 0;
        for (auto candidate : kPreferredRates)
            if (snd_pcm_hw_params_test_rate(pcm->get(), params->get(), candidate, 0) == 0) {
                rate = candidate;
                break;
            }
        if (rate == 0) {
            int dir = 0;
            // With none of the preferred rates, the highest one is used: a device fixed at 96000
            // gives 96000.
            snd_pcm_hw_params_get_rate_max(params->get(), &rate, &dir);
        }
        config.sample_rate = rate;
        return config;
    }

    std::expected<std::unique_ptr<InputStream>, HostError> open_input(const std::string& device,
                                                                      const StreamConfig& config,
                                                                      DataCallback on_data,
                                                                      ErrorCallback on_error) override
    {
        auto pcm = open_capture(device, SND_PCM_NONBLOCK);
        if (!pcm)
            return std::unexpected(pcm.error());
        snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
        for (const auto& f : kAlsaFormats)
            if (f.format == config.format)
                format = f.alsa;
        if (format == SND_PCM_FORMAT_UNKNOWN)
            return std::unexpected(HostError{HostErrorKind::UnsupportedConfig, {}});
        const unsigned latency_us = 100'000;
        // The 1 allows alsa-lib to resample, so a rate the hardware lacks can still be opened. The
        // call leaves the PCM prepared, and the reader thread starts it.
        if (int rc = snd_pcm_set_params(pcm->get(), format, SND_PCM_ACCESS_RW_INTERLEAVED, config.channels,
                                        config.sample_rate, 1, latency_us);
            rc < 0)
            return std::unexpected(alsa_error(rc));
        return std::make_unique<AlsaInputStream>(std::move(*pcm), config, std::move(on_data), std::move(on_error));
    }
};

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

} // namespace

std::shared_ptr<AudioHost> make_alsa_host()
{
    // alsa-lib prints its own diagnostics to stderr; ours go through the errors it returns.
    static const bool quiet = [] {
        // The handler is global to the process, and the static initializer sets it once even if
        // several threads make hosts.
        snd_lib_error_set_handler(ignore_alsa_message);
        return true;
    }();
    (void)quiet;
    return std::make_shared<AlsaHost>();
}

} // namespace ov::audio
