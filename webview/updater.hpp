#pragma once

// Where self-update plugs in. The update service itself comes later; until
// then the application registers none, or this one that does nothing.

namespace ov::webview {

class Framework;

class UpdaterService {
public:
    virtual ~UpdaterService() = default;
    // Called once on the main thread when the application is set up.
    virtual void start(Framework& framework) = 0;
    // A downloaded update waiting to be installed is installed; true when one was.
    virtual bool install_pending() = 0;
};

class NoUpdater final : public UpdaterService {
public:
    void start(Framework&) override {}
    bool install_pending() override { return false; }
};

} // namespace ov::webview
