#pragma once

// The framework's self-update plug-in. The application registers it once with
// its configuration ({"pubkey": …, "endpoints": […]}); each check builds an
// `Updater` from it, sets the key, the feed addresses and the version rule,
// and then checks, downloads (verified against the key) and installs. Every
// call of an `Updater` blocks: run it on a blocking worker.

#include "backend/http.hpp"
#include "webview/updater/feed.hpp"
#include "webview/updater/minisign.hpp"
#include "webview/updater/version.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace ov::webview::updater {

enum class UpdaterErrorKind {
    Io,        // `io` says what failed
    Http,      // the exchange failed; `http` says how
    Network,   // the server answered, but not with the package
    Signature, // the package did not verify; `signature` says why
    Other,     // addresses, feed contents, no release for this system, nothing to replace
};

struct UpdaterError {
    UpdaterErrorKind kind = UpdaterErrorKind::Other;
    std::string detail{};   // for diagnostics
    std::error_code io{};
    std::optional<ov::backend::HttpError> http{};
    std::optional<SignatureFault> signature{};
};

// One release found in the feed for this system.
struct Update {
    std::string version;           // as the feed writes it
    std::string current_version;
    std::string notes{};
    std::string date{};
    std::string target{};          // the platform key
    std::string download_url{};
    std::string signature{};       // base64 of the .minisig file
};

// The rule that says whether the feed's release counts as an update.
using VersionRule = std::function<bool(const Version& current, const Version& remote)>;
// Each received piece of the package: its length and the total, when known.
using ChunkProgress = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total_length)>;

inline constexpr std::size_t kMaxPackageSize = 512u * 1024 * 1024;

struct PluginOptions {
    nlohmann::ordered_json config = nlohmann::ordered_json::object();   // "pubkey", "endpoints"
    std::string current_version{};
    std::filesystem::path install_target{};   // the installed AppImage; empty when not run from one
    // Certificate authorities to trust instead of the system's (tests only).
    std::optional<std::filesystem::path> ca_file{};
    std::string platform = std::string(current_platform());
};

class Updater {
public:
    std::expected<std::optional<Update>, UpdaterError> check() const;
    // The package's bytes, verified against the key and the version.
    std::expected<std::vector<std::uint8_t>, UpdaterError> download(const Update& update, const ChunkProgress& on_chunk,
                                                                    const std::function<void()>& on_finish) const;
    std::expected<void, UpdaterError> install(const Update& update, std::span<const std::uint8_t> bytes) const;

private:
    friend class UpdaterBuilder;
    struct Settings;
    explicit Updater(std::shared_ptr<const Settings> settings) : settings_(std::move(settings)) {}
    std::shared_ptr<const Settings> settings_;
};

class UpdaterBuilder {
public:
    UpdaterBuilder& pubkey(std::string key);
    UpdaterBuilder& endpoints(std::vector<std::string> urls);
    UpdaterBuilder& version_comparator(VersionRule rule);
    // Refuses a key that is no minisign key and a feed address that is not https.
    std::expected<Updater, UpdaterError> build() const;

private:
    friend class UpdaterPlugin;
    UpdaterBuilder(const PluginOptions& options, std::shared_ptr<ov::backend::HttpClient> http);
    PluginOptions options_;
    std::shared_ptr<ov::backend::HttpClient> http_;
    std::string pubkey_;
    std::vector<std::string> endpoints_;
    VersionRule rule_;
};

// The registered state of the plug-in.
class UpdaterPlugin {
public:
    explicit UpdaterPlugin(PluginOptions options);
    UpdaterBuilder builder() const;
    // Installs a downloaded update (the same as `Updater::install`), for an
    // install that comes long after its check.
    std::expected<void, UpdaterError> install(const Update& update, std::span<const std::uint8_t> bytes) const;
    // Whether an install could replace the running program at all: only an
    // AppImage in a folder this user may write can be; a folder install or a
    // distribution's package cannot (Other), nor an AppImage the user cannot
    // replace (Io). Nothing is written.
    std::expected<void, UpdaterError> can_install() const;
    const PluginOptions& options() const { return options_; }

private:
    PluginOptions options_;
    std::shared_ptr<ov::backend::HttpClient> http_;
};

} // namespace ov::webview::updater
