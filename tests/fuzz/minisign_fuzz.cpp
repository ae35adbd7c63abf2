// A package and its minisign signature file as the release feed and the
// download give them, checked against a key whose only signed package is
// "Orvane": nothing else may ever verify. The input is the signature file, a
// zero byte, then the package. The same text is also read as a public key file.

#include "webview/updater/minisign.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

namespace {

// Made with `minisign -G -W` for these runs; its secret half signed "Orvane" for 1.7.0 only.
constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTZGNzA1M0Q5OEY4QTdDMApSV1RBcC9pWVBRWDNsczE4L1NpWm85SzhWL1JS"
    "NVBrV0dibnI4S0FCRUxXWjJIWHRQYjBBa3orZgo=";
constexpr std::string_view kSignedPackage = "Orvane";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ov::webview::updater;
    static const PublicKey key = *parse_public_key(kPublicKey);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)parse_public_key(input);
    const auto split = input.find('\0');
    const auto signature = parse_signature(input.substr(0, split));
    if (!signature || split == std::string_view::npos)
        return 0;
    (void)signed_version(signature->trusted_comment);
    const auto package = input.substr(split + 1);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
    if (verify(key, *signature, bytes, "1.7.0") && package != kSignedPackage)
        std::abort();
    return 0;
}
