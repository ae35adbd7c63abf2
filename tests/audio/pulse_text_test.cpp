#include "audio/pulse_client.hpp"
#include "audio/pulse_text.hpp"

#include <gtest/gtest.h>

namespace ov::audio {
namespace {

TEST(PulseText, VolumesArePercentOfNormalPerChannel)
{
    pa_cvolume two{};
    pa_cvolume_set(&two, 2, PA_VOLUME_NORM);
    EXPECT_EQ(pulse_volume_text(two), "100%/100%");
    pa_cvolume one{};
    pa_cvolume_set(&one, 1, 32'768);
    EXPECT_EQ(pulse_volume_text(one), "50%");
    pa_cvolume odd{};
    pa_cvolume_set(&odd, 1, 65'535);
    EXPECT_EQ(pulse_volume_text(odd), "99%");
}

TEST(PulseText, NamesAndPropertiesAreValidTextAndMissingOnesAreMarked)
{
    EXPECT_EQ(pulse_name_or_none(nullptr), "none");
    EXPECT_EQ(pulse_name_or_none("mic\xff"), "mic\xef\xbf\xbd");
    PulseProplist props(pa_proplist_new());
    const char raw[] = {'a', 'p', 'p', '\0', '\0'};
    pa_proplist_set(props.get(), "application.name", raw, sizeof raw);
    EXPECT_EQ(pulse_property_text(props.get(), "application.name"), "app");
    EXPECT_EQ(pulse_property_text(props.get(), "media.role"), "");
}

} // namespace
} // namespace ov::audio
