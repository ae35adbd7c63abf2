#pragma once

// A stand-in Secret Service on a private bus that answers only the keyring
// availability check: the default collection's "Locked" property and the
// service's Unlock, scripted to be locked, unlockable, slow or malformed.

#include "core/async/named_thread.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace ov::test {

struct FakeSecretServiceScript {
    enum class LockedReply { Unlocked, Locked, NotBoolean };
    LockedReply locked = LockedReply::Unlocked;
    bool unlock_accepted = false;              // Unlock lists the collection, else an empty list and a prompt
    std::chrono::milliseconds delay{0};          // before answering "Locked"
    std::chrono::milliseconds unlock_delay{0};   // before answering Unlock
};

class FakeSecretService {
public:
    FakeSecretService(const std::string& bus_address, FakeSecretServiceScript script);
    ~FakeSecretService();

    int locked_queries() const { return locked_queries_.load(); }
    int unlock_requests() const { return unlock_requests_.load(); }

    struct Loop;

private:
    FakeSecretServiceScript script_;
    std::atomic<int> locked_queries_{0};
    std::atomic<int> unlock_requests_{0};
    std::shared_ptr<Loop> loop_;
    core::async::NamedThread thread_;
};

} // namespace ov::test
