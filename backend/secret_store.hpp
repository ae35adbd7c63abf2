#pragma once

// The keyring entry of the saved sign-in: service "Orvane", account = the
// storage key, the session text as its secret. Failures are short labels:
// "locked", "no access", "unavailable" or "other".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ov::backend {

struct KeyringError {
    enum class Kind { Platform, NoAccess, Locked, Other };
    Kind kind = Kind::Other;
    std::string message{};
};

// "locked", "unavailable" (platform), "no access" (access) or "other", from the
// kind alone: a message's words decide nothing.
std::string keyring_status_label(const KeyringError& error);

template <class T>
using KeyringResult = std::expected<T, std::string>;   // the failure is the label

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Nothing when no entry exists.
    virtual KeyringResult<std::optional<std::string>> get(const std::string& key) = 0;
    virtual KeyringResult<void> set(const std::string& key, const std::string& text) = 0;
    // An entry that does not exist counts as removed.
    virtual KeyringResult<void> remove(const std::string& key) = 0;
};

// Through the Secret Service of the session bus, with no state of its own. It
// never unlocks anything: a locked collection or entry is a "locked" failure.
class KeyringSecretStore final : public SecretStore {
public:
    KeyringResult<std::optional<std::string>> get(const std::string& key) override;
    KeyringResult<void> set(const std::string& key, const std::string& text) override;
    KeyringResult<void> remove(const std::string& key) override;
};

} // namespace ov::backend
