#include "audio/input_devices.hpp"
#include "audio/pulse_socket.hpp"

#include "support/env_map.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <cstring>

namespace ov::audio {
namespace {

namespace fs = std::filesystem;

class FakeHost final : public AudioHost {
public:
    FakeHost(HostKind kind, std::vector<HostDevice> devices, std::optional<std::string> fallback)
        : kind_(kind), devices_(std::move(devices)), default_(std::move(fallback))
    {
    }

    HostKind kind() const override { return kind_; }
    std::expected<std::optional<std::string>, HostError> default_input_device() override { return default_; }
    std::expected<std::vector<HostDevice>, HostError> input_devices() override
    {
        if (failures > 0) {
            --failures;
            return std::unexpected(HostError{HostErrorKind::StreamInvalidated, "PulseAudio disconnected"});
        }
        return devices_;
    }
    std::expected<InputConfig, HostError> default_input_config(const std::string&) override
    {
        return std::unexpected(HostError{});
    }
    std::expected<std::unique_ptr<InputStream>, HostError> open_input(const std::string&, const StreamConfig&,
                                                                      DataCallback, ErrorCallback) override
    {
        return std::unexpected(HostError{});
    }

    int failures = 0;

private:
    HostKind kind_;
    std::vector<HostDevice> devices_;
    std::optional<std::string> default_;
};

TEST(DeviceList, MonitorsAreSkippedNamesFallBackToTheIdAndOnlyTheSameIdIsDefault)
{
    FakeHost host(HostKind::PulseAudio,
                  {{"mic", "Desk microphone"},
                   {"speaker.monitor", "Monitor of Speaker"},
                   {"monitor_mic", std::nullopt},
                   {"mic2", "Desk microphone"},
                   {"x.Monitor", "Capitalised"}},
                  "mic");
    auto list = enumerate_input_devices(host);
    ASSERT_TRUE(list);
    const std::vector<InputDeviceInfo> expected{
        {"pulseaudio:mic", "Desk microphone", true},
        {"pulseaudio:monitor_mic", "pulseaudio:monitor_mic", false},
        {"pulseaudio:mic2", "Desk microphone", false},
        {"pulseaudio:x.Monitor", "Capitalised", false},
    };
    EXPECT_EQ(*list, expected);
}

TEST(DeviceList, AnEmptyListIsASuccess)
{
    FakeHost host(HostKind::Alsa, {}, std::nullopt);
    auto list = enumerate_input_devices(host);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

struct SlotFixture {
    std::optional<fs::path> socket;
    std::atomic<int> probes = 0;
    std::vector<std::shared_ptr<FakeHost>> pulse_hosts;
    std::shared_ptr<FakeHost> alsa = std::make_shared<FakeHost>(HostKind::Alsa, std::vector<HostDevice>{},
                                                                std::nullopt);
    bool pulse_answers = true;
    int fresh_failures = 0;

    HostSlot::Deps deps()
    {
        return {
            .find_socket = [this] { return socket; },
            .make_pulse = [this](const fs::path&) -> std::expected<std::shared_ptr<AudioHost>, HostError> {
                ++probes;
                if (!pulse_answers)
                    return std::unexpected(HostError{HostErrorKind::Backend, "refused"});
                auto host = std::make_shared<FakeHost>(HostKind::PulseAudio, std::vector<HostDevice>{{"mic", "Mic"}},
                                                       "mic");
                host->failures = fresh_failures;
                pulse_hosts.push_back(host);
                return host;
            },
            .make_alsa = [this] { return alsa; },
        };
    }
};

TEST(HostSlot, WithoutASocketTheAlsaHostIsUsedWithoutAProbe)
{
    SlotFixture f;
    HostSlot slot(f.deps());
    EXPECT_EQ(slot.host()->kind(), HostKind::Alsa);
    EXPECT_EQ(slot.host()->kind(), HostKind::Alsa);
    EXPECT_EQ(f.probes, 0);
}

TEST(HostSlot, AServerThatStartsLaterIsPickedUpAndThenKept)
{
    SlotFixture f;
    HostSlot slot(f.deps());
    EXPECT_EQ(slot.host()->kind(), HostKind::Alsa);
    f.socket = "/run/pulse/native";
    auto host = slot.host();
    EXPECT_EQ(host->kind(), HostKind::PulseAudio);
    EXPECT_EQ(slot.host(), host);
    EXPECT_EQ(f.probes, 1);
}

TEST(HostSlot, ARefusingServerFallsBackToAlsaAndIsProbedAgainWhileItsSocketExists)
{
    SlotFixture f;
    f.socket = "/run/pulse/native";
    f.pulse_answers = false;
    HostSlot slot(f.deps());
    EXPECT_EQ(slot.host()->kind(), HostKind::Alsa);
    EXPECT_EQ(slot.host()->kind(), HostKind::Alsa);
    EXPECT_EQ(f.probes, 2);
    f.socket.reset();
    EXPECT_EQ(slot.host()->kind(), HostKind::Alsa);
    EXPECT_EQ(f.probes, 2);
}

TEST(HostSlot, AServerThatDoesNotAnswerInTimeLeavesAlsaAndItsLateHostIsDropped)
{
    SlotFixture f;
    f.socket = "/run/pulse/native";
    std::promise<void> answer;
    auto answered = answer.get_future().share();
    std::atomic<bool> late_host_made = false;
    auto deps = f.deps();
    deps.probe_limit = std::chrono::milliseconds(20);
    deps.make_pulse = [&, answered](const fs::path&) -> std::expected<std::shared_ptr<AudioHost>, HostError> {
        answered.wait();
        late_host_made = true;
        return std::make_shared<FakeHost>(HostKind::PulseAudio, std::vector<HostDevice>{}, std::nullopt);
    };
    HostSlot slot(deps);
    EXPECT_EQ(slot.host()->kind(), HostKind::Alsa);
    answer.set_value();
    ASSERT_TRUE(test::wait_until([&] { return late_host_made.load(); }));
    f.socket.reset();
    EXPECT_EQ(slot.host()->kind(), HostKind::Alsa);
}

TEST(DeviceList, ALostConnectionIsRetriedOnceOnAFreshHost)
{
    SlotFixture f;
    f.socket = "/run/pulse/native";
    HostSlot slot(f.deps());
    slot.host();
    f.pulse_hosts.back()->failures = 1;
    auto list = list_input_devices(slot);
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_EQ(f.probes, 2);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].id, "pulseaudio:mic");
}

TEST(DeviceList, ASecondLostConnectionIsReturnedAsAMicrophoneError)
{
    SlotFixture f;
    f.socket = "/run/pulse/native";
    f.fresh_failures = 1;
    HostSlot slot(f.deps());
    auto list = list_input_devices(slot);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().text(), "microphone error: PulseAudio disconnected");
    EXPECT_EQ(f.probes, 2);
}

TEST(CaptureErrorText, NamesTheVariant)
{
    EXPECT_EQ((CaptureError{CaptureError::Kind::NoMicrophone, {}}).text(), "no microphone found");
    EXPECT_EQ((CaptureError{CaptureError::Kind::NotConnected, "alsa:hw:1"}).text(),
              "microphone `alsa:hw:1` is not connected");
    EXPECT_EQ((CaptureError{CaptureError::Kind::Other, "boom"}).text(), "microphone error: boom");
}

void listen_at(const fs::path& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);   // the socket file stays
}

TEST(PulseSocket, CandidatesAreTriedInOrderAndOnlyExistingSocketsCount)
{
    test::TempDir dir;
    const auto server = dir.path() / "server.sock";
    const auto runtime = dir.make_dir("runtime");
    const auto xdg = dir.make_dir("xdg");
    fs::create_directories(xdg / "pulse");
    listen_at(runtime / "native");
    listen_at(xdg / "pulse" / "native");

    test::EnvMap env{{"PULSE_SERVER", "unix:" + server.string()},
                     {"PULSE_RUNTIME_PATH", runtime.string()},
                     {"XDG_RUNTIME_DIR", xdg.string()}};
    // The server address names no socket yet: the pulse folder itself holds "native".
    EXPECT_EQ(find_pulse_socket(test::env_lookup(env)), runtime / "native");
    listen_at(server);
    EXPECT_EQ(find_pulse_socket(test::env_lookup(env)), server);
    env.erase("PULSE_SERVER");
    env.erase("PULSE_RUNTIME_PATH");
    EXPECT_EQ(find_pulse_socket(test::env_lookup(env)), xdg / "pulse" / "native");
    env["PULSE_SERVER"] = "tcp:localhost";
    EXPECT_EQ(find_pulse_socket(test::env_lookup(env)), xdg / "pulse" / "native");
    EXPECT_EQ(find_pulse_socket(test::env_lookup({})), std::nullopt);
}

} // namespace
} // namespace ov::audio
