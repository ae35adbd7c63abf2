#include "backend/session_store.hpp"
#include "core/base/error.hpp"

#include "backend/fallback_file.hpp"
#include "core/log/log.hpp"

#include <sys/stat.h>

#include <chrono>

namespace ov::backend {

namespace {

const auto& store_log()
{
    static const auto log = ov::log::get("ov_backend::session_store");
    return log;
}

// A storage step that ends abnormally is logged and gives the caller's fallback value.
template <class F, class T>
T run_storage_task(F&& step, T fallback)
{
    try {
        return step();
    } catch (...) {
        store_log()->error("Sign-in storage operation crashed [{}]", ov::Code::Auth12);
    }
    return fallback;
}

template <class F>
void run_storage_task(F&& step)
{
    (void)run_storage_task([&] { step(); return true; }, false);
}

} // namespace

void save_sign_in_blocking(const std::string& key, const std::string& text, const std::filesystem::path& fallback,
                           SecretStore& secrets, bool keyring_available)
{
    if (keyring_available) {
        auto stored = secrets.set(key, text);
        if (stored)
            return;
        store_log()->warn("Could not save sign-in to the system keyring ({}); using fallback storage [{}]",
                          stored.error(), ov::Code::Auth08);
    }
    FallbackMap map = read_fallback_file(fallback).value_or(FallbackMap{});
    map[key] = text;
    if (!write_fallback_file(fallback, map))
        store_log()->error("Could not save sign-in to any storage (keyring available: {}) [{}]",
                           keyring_available ? "true" : "false", ov::Code::Auth09);
}

void remove_sign_in_blocking(const std::string& key, const std::filesystem::path& fallback, SecretStore& secrets,
                             bool keyring_available)
{
    if (keyring_available) {
        auto removed = secrets.remove(key);
        if (removed)
            return;
        store_log()->warn(
            "Could not remove sign-in from the system keyring ({}); marked signed out in fallback storage [{}]",
            removed.error(), ov::Code::Auth11);
    }
    // The null entry, not a deleted file, marks the sign-out: a later move into the keyring deletes the entry there.
    FallbackMap map = read_fallback_file(fallback).value_or(FallbackMap{});
    map[key] = std::nullopt;
    (void)write_fallback_file(fallback, map);
}

std::optional<std::string> read_saved_sign_in(const std::string& key, const std::filesystem::path& fallback,
                                              SecretStore& secrets, StorageKind kind)
{
    if (kind == StorageKind::File) {
        auto map = read_fallback_file(fallback);
        if (!map)
            return std::nullopt;
        auto entry = map->find(key);
        return entry == map->end() ? std::nullopt : entry->second;
    }
    auto text = secrets.get(key);
    if (!text) {
        store_log()->warn("Could not read sign-in from the system keyring ({}) [{}]", text.error(), ov::Code::Auth07);
        return std::nullopt;
    }
    return *text;
}

SavedSignInStore::SavedSignInStore(SavedSignInOptions options)
    : data_dir_(std::move(options.data_dir)),
      storage_key_(std::move(options.storage_key)),
      secrets_(options.secrets ? std::move(options.secrets)
                               : std::make_shared<KeyringSecretStore>()),
      check_keyring_(options.check_keyring ? std::move(options.check_keyring)
                                           : [probe = options.probe](std::atomic<bool>& unlock_requested) {
                                                 return check_keyring_status(unlock_requested, probe);
                                             })
{
}

std::filesystem::path SavedSignInStore::fallback_path() const
{
    return data_dir_ / kFallbackFileName;
}

std::string_view SavedSignInStore::sign_in_storage() const
{
    std::error_code ec;
    return keyring_ready() && !std::filesystem::exists(fallback_path(), ec) ? "keyring" : "file";
}

StorageKind SavedSignInStore::choose_session_storage()
{
    if (!keyring_ready_.load()) {
        const auto start = std::chrono::steady_clock::now();
        const KeyringStatus status = check_keyring_(unlock_requested_);
        {
            std::lock_guard lock(probe_status_mutex_);
            if (probe_status_ != status) {
                const auto elapsed =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
                store_log()->info("Linux keyring: {} ({} ms)", to_string(status), std::max<std::int64_t>(elapsed.count(), 0));
                probe_status_ = status;
            }
        }
        if (status != KeyringStatus::Unlocked)
            return StorageKind::File;
        keyring_ready_.exchange(true);
    }
    struct stat st {};
    if (::stat(fallback_path().c_str(), &st) != 0)
        return StorageKind::Keyring;
    const bool moved = run_storage_task([&] { return migrate_fallback_to_keyring(fallback_path(), *secrets_); }, false);
    return moved ? StorageKind::Keyring : StorageKind::File;
}

void SavedSignInStore::save_session(const std::optional<Session>& session)
{
    const std::optional<std::string> text = session ? std::optional(write_session(*session)) : std::nullopt;
    std::lock_guard lock(storage_lock_);
    const bool keyring = choose_session_storage() == StorageKind::Keyring;
    run_storage_task([&] {
        if (text)
            save_sign_in_blocking(storage_key_, *text, fallback_path(), *secrets_, keyring);
        else
            remove_sign_in_blocking(storage_key_, fallback_path(), *secrets_, keyring);
    });
}

std::optional<Session> SavedSignInStore::load_session()
{
    std::optional<std::string> text;
    {
        std::lock_guard lock(storage_lock_);
        const StorageKind kind = choose_session_storage();
        text = run_storage_task(
            [&] { return read_saved_sign_in(storage_key_, fallback_path(), *secrets_, kind); },
            std::optional<std::string>{});
    }
    return text ? read_stored_session(*text) : std::nullopt;
}

} // namespace ov::backend
