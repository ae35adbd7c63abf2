#pragma once

#include "core/audio/capture_shared.hpp"

#include <vector>

namespace ov::test {

// A capture observer that keeps everything it is told.
struct CaptureRecorder : ov::core::audio::CaptureObserver {
    std::vector<double> levels;
    std::vector<bool> pauses;
    int stopped = 0;
    void on_level(double l) override { levels.push_back(l); }
    void on_pause(bool p) override { pauses.push_back(p); }
    void on_microphone_stopped() override { ++stopped; }
};

} // namespace ov::test
