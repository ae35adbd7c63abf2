#pragma once

// minisign signatures over Ed25519 (libsodium): the prehashed "ED" form only,
// the key identifier matched against the public key, and the trusted
// comment's own signature checked. The algorithm bytes are covered by neither
// signature, so accepting the legacy "Ed" form too would let a served file
// that is the BLAKE2b-512 hash of a signed package pass with that package's
// signature relabelled; releases are signed prehashed.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ov::webview::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// "ED": the signature covers the BLAKE2b-512 hash of the file.
struct Signature {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment{};
    std::array<std::uint8_t, 64> global_signature{};   // over signature + trusted comment
};

enum class SignatureFault {
    Undecodable,  // not a minisign key or signature, or a signature of the legacy form
    OtherKey,     // signed by a key other than ours
    Mismatch,     // the signature or the trusted comment's signature does not verify
    NoVersion,    // the trusted comment names no version
    WrongVersion, // the trusted comment names another version
};

struct SignatureError {
    SignatureFault fault = SignatureFault::Undecodable;
    std::string detail{};
};

// From the base64 text of a public key file (its comment line, then the key line).
std::expected<PublicKey, SignatureError> parse_public_key(std::string_view base64_file);

// From the text of a .minisig file.
std::expected<Signature, SignatureError> parse_signature(std::string_view file_text);

// The value of "version:" among the trusted comment's fields, which are
// separated by spaces or tabs.
std::expected<std::string, SignatureError> signed_version(std::string_view trusted_comment);

// Checks `bytes` against the signature made with `key` and that the trusted
// comment names `version`, so an older signed package cannot pass as a newer one.
std::expected<void, SignatureError> verify(const PublicKey& key, const Signature& signature,
                                           std::span<const std::uint8_t> bytes, std::string_view version);

// Standard base64, strictly: the text only, with its padding.
std::expected<std::string, SignatureError> decode_base64(std::string_view text);

} // namespace ov::webview::updater
