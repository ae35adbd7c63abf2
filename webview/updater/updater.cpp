#include "webview/updater/updater.hpp"

#include "core/base/owned.hpp"
#include "webview/updater/installer.hpp"

#include <curl/curl.h>

#include <string_view>

namespace ov::webview::updater {

namespace {

using namespace std::chrono_literals;
using ov::backend::HttpRequest;

constexpr auto kFeedTimeout = 30s;
// The whole package, connect to last byte, on a slow line.
constexpr auto kDownloadTimeout = std::chrono::hours(1);

std::unexpected<UpdaterError> other(std::string detail)
{
    return std::unexpected(UpdaterError{.kind = UpdaterErrorKind::Other, .detail = std::move(detail)});
}

std::unexpected<UpdaterError> transport(ov::backend::HttpError error)
{
    return std::unexpected(UpdaterError{.kind = UpdaterErrorKind::Http, .detail = error.detail, .http = error});
}

std::unexpected<UpdaterError> signature_error(const SignatureError& error)
{
    return std::unexpected(UpdaterError{.kind = UpdaterErrorKind::Signature, .detail = error.detail,
                                        .signature = error.fault});
}

std::unexpected<UpdaterError> file_error(std::error_code error)
{
    return std::unexpected(UpdaterError{.kind = UpdaterErrorKind::Io, .detail = error.message(), .io = error});
}

std::expected<void, UpdaterError> install_possible(const PluginOptions& options)
{
    if (options.install_target.empty())
        return other("the application was not started from an AppImage");
    if (auto replaceable = check_replaceable(options.install_target); !replaceable)
        return file_error(replaceable.error());
    return {};
}

} // namespace

std::expected<void, UpdaterError> install_package(const PluginOptions& options, const Update& update,
                                                  std::span<const std::uint8_t> bytes);

namespace {

bool is_https(std::string_view url)
{
    using Url = ov::Owned<CURLU, curl_url_cleanup>;
    Url handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return false;
    char* scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return false;
    const bool https = std::string_view(scheme) == "https";
    curl_free(scheme);
    return https;
}

} // namespace

struct Updater::Settings {
    PluginOptions options;
    std::shared_ptr<ov::backend::HttpClient> http;
    PublicKey key;
    std::vector<std::string> endpoints;
    VersionRule rule;
};

UpdaterPlugin::UpdaterPlugin(PluginOptions options)
    : options_(std::move(options)), http_(std::make_shared<ov::backend::HttpClient>())
{
}

UpdaterBuilder UpdaterPlugin::builder() const
{
    return UpdaterBuilder(options_, http_);
}

UpdaterBuilder::UpdaterBuilder(const PluginOptions& options, std::shared_ptr<ov::backend::HttpClient> http)
    : options_(options), http_(std::move(http))
{
    const auto& config = options_.config;
    if (auto key = config.find("pubkey"); key != config.end() && key->is_string())
        pubkey_ = key->get<std::string>();
    if (auto urls = config.find("endpoints"); urls != config.end() && urls->is_array())
        for (const auto& url : *urls)
            if (url.is_string())
                endpoints_.push_back(url.get<std::string>());
    rule_ = [](const Version& current, const Version& remote) { return compare_precedence(remote, current) > 0; };
}

UpdaterBuilder& UpdaterBuilder::pubkey(std::string key)
{
    pubkey_ = std::move(key);
    return *this;
}

UpdaterBuilder& UpdaterBuilder::endpoints(std::vector<std::string> urls)
{
    endpoints_ = std::move(urls);
    return *this;
}

UpdaterBuilder& UpdaterBuilder::version_comparator(VersionRule rule)
{
    rule_ = std::move(rule);
    return *this;
}

std::expected<Updater, UpdaterError> UpdaterBuilder::build() const
{
    auto key = parse_public_key(pubkey_);
    if (!key)
        return signature_error(key.error());
    if (endpoints_.empty())
        return other("no release feed address");
    for (const auto& url : endpoints_)
        if (!is_https(url))
            return other("the release feed address is not https");
    return Updater(std::make_shared<const Updater::Settings>(
        Updater::Settings{.options = options_, .http = http_, .key = *key, .endpoints = endpoints_, .rule = rule_}));
}

std::expected<std::optional<Update>, UpdaterError> Updater::check() const
{
    const auto current = parse_version(settings_->options.current_version);
    if (!current)
        return other("the running version is not a semantic version");
    std::optional<UpdaterError> last_error;
    for (const auto& url : settings_->endpoints) {
        HttpRequest request{.url = url, .headers = {{"Accept", "application/json"}}, .timeout = kFeedTimeout,
                            .ca_file = settings_->options.ca_file};
        auto reply = settings_->http->send(request);
        if (!reply) {
            last_error = transport(reply.error()).error();
            continue;
        }
        if (reply->status < 200 || reply->status > 299) {
            last_error = UpdaterError{.kind = UpdaterErrorKind::Network,
                                      .detail = "the release feed answered HTTP " + std::to_string(reply->status)};
            continue;
        }
        auto feed = parse_feed(reply->body);
        if (!feed)
            return other(feed.error());
        const auto remote = parse_version(feed->version);
        if (!remote)
            return other("the release feed's version is not a semantic version");
        auto package = feed->platforms.find(settings_->options.platform);
        if (package == feed->platforms.end())
            return other("the release feed has no package for " + settings_->options.platform);
        if (!is_https(package->second.url))
            return other("the package address is not https");
        if (!settings_->rule(*current, *remote))
            return std::optional<Update>();
        return std::optional<Update>(Update{
            .version = feed->version,
            .current_version = settings_->options.current_version,
            .notes = feed->notes,
            .date = feed->date,
            .target = settings_->options.platform,
            .download_url = package->second.url,
            .signature = package->second.signature,
        });
    }
    return std::unexpected(last_error.value_or(UpdaterError{.detail = "no release feed answered"}));
}

std::expected<std::vector<std::uint8_t>, UpdaterError> Updater::download(const Update& update,
                                                                         const ChunkProgress& on_chunk,
                                                                         const std::function<void()>& on_finish) const
{
    if (!is_https(update.download_url))
        return other("the package address is not https");
    // The signature is read first: a package without a usable one is not fetched at all.
    auto signature_file = decode_base64(update.signature);
    if (!signature_file)
        return signature_error(signature_file.error());
    auto signature = parse_signature(*signature_file);
    if (!signature)
        return signature_error(signature.error());

    std::vector<std::uint8_t> bytes;
    bool too_large = false;
    HttpRequest request{
        .url = update.download_url,
        .headers = {{"Accept", "application/octet-stream"}},
        .timeout = kDownloadTimeout,
        .body_sink =
            [&](std::string_view chunk, std::optional<std::uint64_t> total) {
                if (bytes.size() + chunk.size() > kMaxPackageSize || total.value_or(0) > kMaxPackageSize) {
                    too_large = true;
                    return false;
                }
                bytes.insert(bytes.end(), chunk.begin(), chunk.end());
                if (on_chunk)
                    on_chunk(chunk.size(), total);
                return true;
            },
        .ca_file = settings_->options.ca_file,
    };
    auto reply = settings_->http->send(request);
    if (too_large)
        return other("the package is larger than " + std::to_string(kMaxPackageSize) + " bytes");
    if (!reply && reply.error().kind == ov::backend::HttpErrorKind::Status)
        return std::unexpected(UpdaterError{.kind = UpdaterErrorKind::Network,
                                            .detail = "the package download answered HTTP " +
                                                      std::to_string(reply.error().status)});
    if (!reply)
        return transport(reply.error());
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(UpdaterError{.kind = UpdaterErrorKind::Network,
                                            .detail = "the package download answered HTTP " +
                                                      std::to_string(reply->status)});
    if (auto verified = verify(settings_->key, *signature, bytes, update.version); !verified)
        return signature_error(verified.error());
    if (on_finish)
        on_finish();
    return bytes;
}

std::expected<void, UpdaterError> Updater::install(const Update& update, std::span<const std::uint8_t> bytes) const
{
    return install_package(settings_->options, update, bytes);
}

std::expected<void, UpdaterError> UpdaterPlugin::install(const Update& update, std::span<const std::uint8_t> bytes) const
{
    return install_package(options_, update, bytes);
}

std::expected<void, UpdaterError> UpdaterPlugin::can_install() const
{
    return install_possible(options_);
}

std::expected<void, UpdaterError> install_package(const PluginOptions& options, const Update&,
                                                  std::span<const std::uint8_t> bytes)
{
    if (auto possible = install_possible(options); !possible)
        return possible;
    if (auto replaced = replace_file(options.install_target, bytes); !replaced)
        return file_error(replaced.error());
    return {};
}

} // namespace ov::webview::updater
