/*
 * Keeps secrets in a map and lets a test decide what each operation answers. Every operation takes
 * the mutex and looks at its scripted failure before it touches the map; tests set and read the
 * public fields directly, without that lock.
 */
#pragma once

// A keyring stand-in in memory, with scripted failures and read-back replies.

#include "backend/secret_store.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ov::backend {

class MemorySecrets final : public SecretStore {
public:
    KeyringResult<std::optional<std::string>> get(const std::string& key) override
    {
        std::lock_guard lock(mutex_);
        if (fail_get)
            return std::unexpected(*fail_get);
        // Looked at after fail_get, so a scripted failure wins when both are set. A key that is
        // absent is a successful answer holding nothing, not an error.
        if (read_back_override)
            return read_back_override;
        auto found = entries.find(key);
        return found == entries.end() ? std::nullopt : std::optional(found->second);
    }

    KeyringResult<void> set(const std::string& key, const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        // Counted before the failure check, here and in remove, so a count of zero means that no
        // write was even tried.
        ++writes;
        if (fail_set)
            return std::unexpected(*fail_set);
        entries[key] = text;
        return {};
    }

    KeyringResult<void> remove(const std::string& key) override
    {
        std::lock_guard lock(mutex_);
        ++writes;
        if (fail_remove)
            return std::unexpected(*fail_remove);
        entries.erase(key);
        return {};
    }

    std::mutex mutex_;
    std::map<std::string, std::string> entries;
    std::optional<std::string> fail_get, fail_set, fail_remove;   // failure labels
    std::optional<std::string> read_back_override;                 // what every get answers instead
    int writes = 0;
};

} // namespace ov::backend
