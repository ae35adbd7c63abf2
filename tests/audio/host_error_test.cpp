#include "audio/input_devices.hpp"
#include "audio/pulse_client.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace ov::audio {
namespace {

struct Case {
    HostError host;
    HostErrorKind kind;
    std::string_view text;
    CaptureError::Kind capture;
};

void expect_kinds(const Case& c)
{
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.host.kind, c.kind);
    EXPECT_EQ(c.host.text(), c.text);
    const CaptureError capture = capture_error(c.host);
    EXPECT_EQ(capture.kind, c.capture);
    EXPECT_EQ(capture.detail, c.text);
}

TEST(HostErrorKind, AlsaRefusedAccessAndABusyDeviceKeepTheirKindsFromTheErrno)
{
    const Case cases[] = {
        {alsa_error(-EACCES), HostErrorKind::PermissionDenied, "Permission denied", CaptureError::Kind::Permission},
        {alsa_error(-EBUSY), HostErrorKind::Busy, "Device or resource busy", CaptureError::Kind::Busy},
        {alsa_error(-ENODEV), HostErrorKind::DeviceNotAvailable, "No such device", CaptureError::Kind::Other},
        {alsa_error(-EPERM), HostErrorKind::Backend, "Operation not permitted", CaptureError::Kind::Other},
        {alsa_error(-EIO), HostErrorKind::Backend, "Input/output error", CaptureError::Kind::Other},
    };
    for (const Case& c : cases)
        expect_kinds(c);
}

TEST(HostErrorKind, PulseAudioBusyComesFromTheServersCodeAndNotFromItsWords)
{
    const Case cases[] = {
        {pulse_host_error({"Device or resource busy", false, PA_ERR_BUSY}), HostErrorKind::Busy,
         "PulseAudio: Device or resource busy", CaptureError::Kind::Busy},
        {pulse_host_error({"Device or resource busy", false, 0}), HostErrorKind::Backend,
         "PulseAudio: Device or resource busy", CaptureError::Kind::Other},
        {pulse_host_error({"Access denied", false, PA_ERR_ACCESS}), HostErrorKind::Backend, "PulseAudio: Access denied",
         CaptureError::Kind::Other},
        {pulse_host_error({"Connection terminated", true, PA_ERR_CONNECTIONTERMINATED}),
         HostErrorKind::StreamInvalidated, "PulseAudio disconnected", CaptureError::Kind::Other},
    };
    for (const Case& c : cases)
        expect_kinds(c);
}

} // namespace
} // namespace ov::audio
