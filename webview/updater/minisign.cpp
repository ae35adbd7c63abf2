#include "webview/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace ov::webview::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void sodium_ready()
{
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

std::unexpected<SignatureError> fault(SignatureFault kind, std::string detail)
{
    return std::unexpected(SignatureError{kind, std::move(detail)});
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace

std::expected<std::string, SignatureError> decode_base64(std::string_view text)
{
    sodium_ready();
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return fault(SignatureFault::Undecodable, "not base64");
    out.resize(length);
    return out;
}

std::expected<PublicKey, SignatureError> parse_public_key(std::string_view base64_file)
{
    auto file = decode_base64(base64_file);
    if (!file)
        return std::unexpected(file.error());
    const auto lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
        return fault(SignatureFault::Undecodable, "not a minisign public key file");
    auto record = decode_base64(lines[1]);
    if (!record || record->size() != 42 || !record->starts_with("Ed"))
        return fault(SignatureFault::Undecodable, "not an Ed25519 minisign public key");
    PublicKey key;
    std::memcpy(key.key_id.data(), record->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), record->data() + 10, key.key.size());
    return key;
}

std::expected<Signature, SignatureError> parse_signature(std::string_view file_text)
{
    const auto lines = lines_of(file_text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return fault(SignatureFault::Undecodable, "not a minisign signature file");
    auto record = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    if (!record || record->size() != 74 || !global || global->size() != 64)
        return fault(SignatureFault::Undecodable, "malformed minisign signature");
    if (record->starts_with("Ed"))
        return fault(SignatureFault::Undecodable, "legacy signatures are not accepted");
    if (!record->starts_with("ED"))
        return fault(SignatureFault::Undecodable, "unknown signature algorithm");
    Signature signature;
    std::memcpy(signature.key_id.data(), record->data() + 2, signature.key_id.size());
    std::memcpy(signature.signature.data(), record->data() + 10, signature.signature.size());
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::memcpy(signature.global_signature.data(), global->data(), signature.global_signature.size());
    return signature;
}

std::expected<std::string, SignatureError> signed_version(std::string_view trusted_comment)
{
    std::optional<std::string> found;
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        const auto end = trusted_comment.find_first_of(" \t", at);
        const auto field = trusted_comment.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (field.starts_with("version:")) {
            // Two versions in one comment leave it unclear what was signed.
            if (found)
                return fault(SignatureFault::NoVersion, "the trusted comment names two versions");
            found = std::string(field.substr(8));
        }
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    if (!found || found->empty())
        return fault(SignatureFault::NoVersion, "the trusted comment names no version");
    return *found;
}

std::expected<void, SignatureError> verify(const PublicKey& key, const Signature& signature,
                                           std::span<const std::uint8_t> bytes, std::string_view version)
{
    sodium_ready();
    if (signature.key_id != key.key_id)
        return fault(SignatureFault::OtherKey, "signed with another key");
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) != 0)
        return fault(SignatureFault::Mismatch, "the package does not match its signature");

    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return fault(SignatureFault::Mismatch, "the trusted comment does not match its signature");

    auto named = signed_version(signature.trusted_comment);
    if (!named)
        return std::unexpected(named.error());
    if (*named != version)
        return fault(SignatureFault::WrongVersion, "signed for version " + *named);
    return {};
}

} // namespace ov::webview::updater
