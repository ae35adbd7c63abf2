#pragma once

#include "platform/session.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ov::app {

// What the entry point reads and changes before any toolkit starts.
class StartEnvironment {
public:
    virtual ~StartEnvironment() = default;
    // The raw value when the variable is present, whatever its bytes.
    virtual std::optional<std::string> get(std::string_view name) const = 0;
    virtual void set(std::string_view name, std::string_view value) = 0;
    // Sets a switch meant for the web engine's own processes alone: the programs
    // we start (a browser, a hook) do not inherit it.
    virtual void set_for_engine(std::string_view name, std::string_view value) = 0;
    virtual bool file_exists(const std::filesystem::path& path) const = 0;
    virtual ov::platform::SessionInfo detect_session() const = 0;
};

// The process's own environment.
class ProcessStartEnvironment final : public StartEnvironment {
public:
    std::optional<std::string> get(std::string_view name) const override;
    void set(std::string_view name, std::string_view value) override;
    void set_for_engine(std::string_view name, std::string_view value) override;
    bool file_exists(const std::filesystem::path& path) const override;
    ov::platform::SessionInfo detect_session() const override;
};

enum class StartDecision { ExitAtOnce, Continue };

// The AppImage exit switch, the display backend, the NVIDIA renderer switches, the
// web engine's memory switches and the dark-theme suffix, in that order. Runs
// before any second thread exists.
StartDecision prepare_environment(StartEnvironment& env);

} // namespace ov::app
