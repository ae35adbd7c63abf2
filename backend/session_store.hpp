#pragma once

// Where the sign-in is kept between runs: the desktop keyring when it can be
// used, else a private fallback file in the data folder, which moves into the
// keyring as soon as the keyring works. MemorySessionStore keeps it for one run.

#include "core/async/fifo_mutex.hpp"
#include "backend/secret_service_probe.hpp"
#include "backend/secret_store.hpp"
#include "backend/session.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ov::backend {

class SessionStore {
public:
    virtual ~SessionStore() = default;
    // Saves the session, or records the sign-out when given none. Failures are the store's to log.
    virtual void save_session(const std::optional<Session>& session) = 0;
    // The start-up read: the saved session, or nothing (also for a saved text that does not read).
    virtual std::optional<Session> load_session() = 0;
    // Whether the keyring has been found usable in this run; a store without one has nothing to wait for.
    virtual bool keyring_ready() const { return true; }
    // For the start-up summary: "keyring" when the keyring serves and no fallback file is left, else "file".
    virtual std::string_view sign_in_storage() const { return keyring_ready() ? "keyring" : "file"; }
};

class MemorySessionStore final : public SessionStore {
public:
    void save_session(const std::optional<Session>& session) override
    {
        std::lock_guard lock(mutex_);
        ++saves_;
        text_ = session ? std::optional(write_session(*session)) : std::nullopt;
    }

    std::optional<Session> load_session() override
    {
        std::lock_guard lock(mutex_);
        return text_ ? read_stored_session(*text_) : std::nullopt;
    }

    int saves() const
    {
        std::lock_guard lock(mutex_);
        return saves_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_{};
    int saves_ = 0;
};

enum class StorageKind { Keyring, File };

struct SavedSignInOptions {
    std::filesystem::path data_dir{};
    std::string storage_key{};
    std::shared_ptr<SecretStore> secrets{};   // the system keyring when none is given
    KeyringProbeOptions probe{};
    // The availability check; replaceable so the storage rules can be tried without a bus.
    std::function<KeyringStatus(std::atomic<bool>& unlock_requested)> check_keyring{};
};

// Every operation holds the storage lock from the storage choice to the end of
// its file or keyring work, so no two of them overlap. Calls block.
class SavedSignInStore final : public SessionStore {
public:
    explicit SavedSignInStore(SavedSignInOptions options);

    void save_session(const std::optional<Session>& session) override;
    std::optional<Session> load_session() override;
    bool keyring_ready() const override { return keyring_ready_.load(); }
    std::string_view sign_in_storage() const override;

    std::filesystem::path fallback_path() const;
    const std::string& storage_key() const { return storage_key_; }

private:
    // The caller holds storage_lock_.
    StorageKind choose_session_storage();

    std::filesystem::path data_dir_;
    std::string storage_key_;
    std::shared_ptr<SecretStore> secrets_;
    std::function<KeyringStatus(std::atomic<bool>&)> check_keyring_;
    ov::core::async::FifoMutex storage_lock_;
    std::mutex probe_status_mutex_;
    std::optional<KeyringStatus> probe_status_{};
    std::atomic<bool> keyring_ready_{false};
    std::atomic<bool> unlock_requested_{false};
};

// The blocking steps of a save and of a sign-out. `keyring_available`: the storage choice said keyring.
void save_sign_in_blocking(const std::string& key, const std::string& text, const std::filesystem::path& fallback,
                           SecretStore& secrets, bool keyring_available);
void remove_sign_in_blocking(const std::string& key, const std::filesystem::path& fallback, SecretStore& secrets,
                             bool keyring_available);
// The start-up read from the chosen storage only.
std::optional<std::string> read_saved_sign_in(const std::string& key, const std::filesystem::path& fallback,
                                              SecretStore& secrets, StorageKind kind);

} // namespace ov::backend
