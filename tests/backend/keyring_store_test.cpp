/*
 * Runs the keyring status check and the saved sign-in store against a private session bus, on
 * which a scripted fake or a real keyring plays the Secret Service. Each probe test passes one
 * atomic flag through successive checks; the flag records that an unlock was requested, so a later
 * check does not ask again. The last test goes one level up: the store first writes its file
 * because nothing answers on the bus, then a keyring starts on that bus and the next load moves
 * the file's content into it.
 */
#include "backend/secret_service_probe.hpp"
#include "backend/secret_store.hpp"
#include "backend/session_store.hpp"
#include "fake_secret_service.hpp"
#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>

namespace ov::backend {
namespace {

namespace fs = std::filesystem;
using test::FakeSecretServiceScript;
using LockedReply = FakeSecretServiceScript::LockedReply;

constexpr const char* kKey = "orvane.supabase.auth.token.local";

TEST(KeyringProbe, AnswersFromTheDefaultCollectionAndAsksForOneUnlockAtMost)
{
    struct Case {
        const char* name;
        FakeSecretServiceScript script;
        KeyringStatus first;
        KeyringStatus second;
        int unlock_requests;
    };
    // The second result matters most in the row with the accepted unlock: the fake goes on
    // answering Locked, and since the one unlock is already spent, the second check reports Locked
    // although the first reported Unlocked. The last column counts requests over both checks
    // together.
    const Case cases[] = {
        {"unlocked", {.locked = LockedReply::Unlocked}, KeyringStatus::Unlocked, KeyringStatus::Unlocked, 0},
        {"locked, unlock accepted", {.locked = LockedReply::Locked, .unlock_accepted = true}, KeyringStatus::Unlocked,
         KeyringStatus::Locked, 1},
        {"locked, unlock needs a prompt", {.locked = LockedReply::Locked}, KeyringStatus::Locked, KeyringStatus::Locked, 1},
        {"malformed", {.locked = LockedReply::NotBoolean}, KeyringStatus::Missing, KeyringStatus::Missing, 0},
    };
    test::DesktopRig rig;
    for (const auto& c : cases) {
        test::FakeSecretService service(rig.session_bus().address(), c.script);
        // New for each case. Carried over from the second row, a set flag would keep the third row
        // from sending its unlock request.
        std::atomic<bool> unlock_requested{false};
        const KeyringProbeOptions options{.bus_address = rig.session_bus().address()};
        EXPECT_EQ(check_keyring_status(unlock_requested, options), c.first) << c.name;
        EXPECT_EQ(check_keyring_status(unlock_requested, options), c.second) << c.name;
        // Two checks give two queries, so the locked state is asked for anew each time and not
        // remembered.
        EXPECT_EQ(service.locked_queries(), 2) << c.name;
        EXPECT_EQ(service.unlock_requests(), c.unlock_requests) << c.name;
    }
}

TEST(KeyringProbe, NoServiceOrNoBusIsMissing)
{
    test::DesktopRig rig;
    std::atomic<bool> unlock_requested{false};
    EXPECT_EQ(check_keyring_status(unlock_requested, {.bus_address = rig.session_bus().address()}), KeyringStatus::Missing);
    test::TempDir dir;
    // A socket path inside a new, empty folder, so nothing can be listening there.
    const std::string nowhere = "unix:path=" + (dir.path() / "no-bus").string();
    EXPECT_EQ(check_keyring_status(unlock_requested, {.bus_address = nowhere}), KeyringStatus::Missing);
    // Neither failure uses up the unlock request; a service that appears later can still be asked.
    EXPECT_FALSE(unlock_requested);
}

TEST(KeyringProbe, FindsTheSessionBusFromTheEnvironmentAndNeverStartsOne)
{
    test::DesktopRig rig;
    test::FakeSecretService service(rig.session_bus().address(), {.locked = LockedReply::Unlocked});
    std::atomic<bool> unlock_requested{false};
    {
        test::ScopedEnv env({{"DBUS_SESSION_BUS_ADDRESS", rig.session_bus().address()}});
        EXPECT_EQ(check_keyring_status(unlock_requested), KeyringStatus::Unlocked);
    }
    test::TempDir dir;
    // Takes away both places a session bus could be found: the address variable is unset, and the
    // runtime folder is an empty one with no bus socket in it.
    test::ScopedEnv env({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", dir.path().string()}});
    EXPECT_EQ(check_keyring_status(unlock_requested), KeyringStatus::Missing);
    // The fake is still running on its bus, so a count of one shows that the second check never
    // reached it.
    EXPECT_EQ(service.locked_queries(), 1);
}

TEST(KeyringProbe, ASlowServiceTimesOutAndItsPendingUnlockIsNotAskedAgain)
{
    test::DesktopRig rig;
    // Only the answers held back for seconds may run out; a prompt answer gets time on a loaded machine.
    const KeyringProbeOptions options{.bus_address = rig.session_bus().address(), .deadline = 1s};
    std::atomic<bool> unlock_requested{false};
    {
        // The reply takes 5 s against a deadline of 1 s, so the check gives up while still waiting
        // to hear whether the collection is locked.
        test::FakeSecretService slow(rig.session_bus().address(), {.locked = LockedReply::Locked, .delay = 5s});
        EXPECT_EQ(check_keyring_status(unlock_requested, options), KeyringStatus::TimedOut);
    }
    // The unlock step was not reached, so the flag is still free for the next block, which depends
    // on that.
    EXPECT_FALSE(unlock_requested);
    {
        // Locked at once, the unlock answered late: the first check ends while its request is pending.
        test::FakeSecretService service(rig.session_bus().address(), {.locked = LockedReply::Locked, .unlock_delay = 5s});
        EXPECT_EQ(check_keyring_status(unlock_requested, options), KeyringStatus::TimedOut);
        // The flag is set now, so this check only reads the locked state, which is answered at
        // once, and ends within the deadline instead of timing out again.
        EXPECT_EQ(check_keyring_status(unlock_requested, options), KeyringStatus::Locked);
        EXPECT_EQ(service.locked_queries(), 2);
        EXPECT_EQ(service.unlock_requests(), 1);
    }
}

// No Secret Service at first; then the real keyring arrives on the same bus.
TEST(SavedSignInKeyring, TheFileServesUntilTheKeyringAppearsAndThenMovesIntoIt)
{
    test::DesktopRig rig;
    test::ScopedEnv env(rig.environment());   // the keyring client finds the session bus there
    test::TempDir dir;
    const std::string bus = rig.session_bus().address();
    auto store = std::make_shared<SavedSignInStore>(SavedSignInOptions{
        .data_dir = dir.path() / "data", .storage_key = kKey, .probe = {.bus_address = bus}});
    const Session session{"at", "rt", 1'900'000'000, User{"u1", "ada@example.com", "c", "u"}};
    store->save_session(session);

    const fs::path file = store->fallback_path();
    // The session is stored as JSON text inside a JSON string, hence the escaped quotes. The
    // member order is part of the expectation.
    EXPECT_EQ(test::read_file(file),
              R"({"orvane.supabase.auth.token.local":"{\"access_token\":\"at\",\"refresh_token\":\"rt\",)"
              R"(\"expires_at\":1900000000,\"user\":{\"id\":\"u1\",\"email\":\"ada@example.com\",)"
              R"(\"created_at\":\"c\",\"updated_at\":\"u\"}}"})");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type and keeps the setuid, setgid and sticky bits along with the
    // permissions, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(store->keyring_ready());
    EXPECT_EQ(store->sign_in_storage(), "file");

    test::Keyring keyring(rig.root(), rig.session_bus(), rig.environment());
    // This load does the move: it looks at the keyring again, finds it usable, transfers the
    // file's entry and then answers from it. The checks below rely on it having run.
    EXPECT_EQ(store->load_session(), session);
    EXPECT_TRUE(store->keyring_ready());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(store->sign_in_storage(), "keyring");
    KeyringSecretStore secrets;
    // Reads through a separate client, so the entry must really be in the keyring. A failed read
    // turns into an empty optional and shows up as a mismatch.
    EXPECT_EQ(secrets.get(kKey).value_or(std::nullopt), std::optional(write_session(session)));
}

} // namespace
} // namespace ov::backend
