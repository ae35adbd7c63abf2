#include "backend/account_commands.hpp"
#include "backend/auth_client.hpp"
#include "backend/auth_publisher.hpp"
#include "backend/fallback_file.hpp"
#include "backend/secret_service_probe.hpp"
#include "backend/session_store.hpp"
#include "core/log/log.hpp"
#include "fake_secret_service.hpp"
#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/stand_in_account.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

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
        std::atomic<bool> unlock_requested{false};
        const KeyringProbeOptions options{.bus_address = rig.session_bus().address()};
        EXPECT_EQ(check_keyring_status(unlock_requested, options), c.first) << c.name;
        EXPECT_EQ(check_keyring_status(unlock_requested, options), c.second) << c.name;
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
    const std::string nowhere = "unix:path=" + (dir.path() / "no-bus").string();
    EXPECT_EQ(check_keyring_status(unlock_requested, {.bus_address = nowhere}), KeyringStatus::Missing);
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
    test::ScopedEnv env({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", dir.path().string()}});
    EXPECT_EQ(check_keyring_status(unlock_requested), KeyringStatus::Missing);
    EXPECT_EQ(service.locked_queries(), 1);
}

TEST(KeyringProbe, ASlowServiceTimesOutAndItsPendingUnlockIsNotAskedAgain)
{
    test::DesktopRig rig;
    const KeyringProbeOptions options{.bus_address = rig.session_bus().address(), .deadline = 300ms};
    std::atomic<bool> unlock_requested{false};
    {
        test::FakeSecretService slow(rig.session_bus().address(), {.locked = LockedReply::Locked, .delay = 5s});
        EXPECT_EQ(check_keyring_status(unlock_requested, options), KeyringStatus::TimedOut);
    }
    EXPECT_FALSE(unlock_requested);
    {
        // Locked at once, the unlock answered late: the first check ends while its request is pending.
        test::FakeSecretService service(rig.session_bus().address(), {.locked = LockedReply::Locked, .unlock_delay = 5s});
        EXPECT_EQ(check_keyring_status(unlock_requested, options), KeyringStatus::TimedOut);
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
    EXPECT_EQ(test::read_file(file),
              R"({"orvane.supabase.auth.token.local":"{\"access_token\":\"at\",\"refresh_token\":\"rt\",)"
              R"(\"expires_at\":1900000000,\"user\":{\"id\":\"u1\",\"email\":\"ada@example.com\",)"
              R"(\"created_at\":\"c\",\"updated_at\":\"u\"}}"})");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(store->keyring_ready());
    EXPECT_EQ(store->sign_in_storage(), "file");

    test::Keyring keyring(rig.root(), rig.session_bus(), rig.environment());
    EXPECT_EQ(store->load_session(), session);
    EXPECT_TRUE(store->keyring_ready());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(store->sign_in_storage(), "keyring");
    KeyringSecretStore secrets;
    EXPECT_EQ(secrets.get(kKey).value_or(std::nullopt), std::optional(write_session(session)));
}

TEST(SavedSignInKeyring, ASignInSurvivesARestartWithoutARequestAndASignOutRemovesIt)
{
    test::DesktopRig rig({.keyring = true, .stand_in = true});
    test::ScopedEnv env(rig.environment());
    test::StandInAccount account(rig.stand_in());
    test::TempDir dir;
    const std::string bus = rig.session_bus().address();
    core::async::Runtime runtime{{.workers = 2}};
    const BackendConfig config{.api_base = rig.stand_in().base_url(), .auth_base = rig.stand_in().base_url(), .anon_key = "k"};
    auto start = [&] {
        auto store = std::make_shared<SavedSignInStore>(SavedSignInOptions{
            .data_dir = dir.path(), .storage_key = kKey, .probe = {.bus_address = bus}});
        auto auth = AuthClient::create({.runtime = &runtime, .config = config, .store = store});
        auth->start_restore();
        return auth;
    };

    auto first = start();
    ASSERT_TRUE(first->wait_restore_finished_for(10s));
    ASSERT_TRUE(first->verify_sign_in_code("ada@example.com", "123456"));
    first->stop_refresh_loop();
    first.reset();

    const auto requests_before = rig.stand_in().requests().size();
    auto second = start();
    const AccountServices services{.auth = second};
    auto user = auth_get_current_user(services, Json::object());
    ASSERT_TRUE(user);
    EXPECT_EQ((*user)["email"], "ada@example.com");
    EXPECT_EQ(rig.stand_in().requests().size(), requests_before);
    EXPECT_FALSE(fs::exists(dir.path() / kFallbackFileName));

    KeyringSecretStore secrets;
    ASSERT_TRUE(secrets.get(kKey).value_or(std::nullopt));
    ASSERT_TRUE(second->sign_out());
    auto after = secrets.get(kKey);
    ASSERT_TRUE(after) << after.error();
    EXPECT_FALSE(*after);
    second->stop_refresh_loop();
}

// The sign-in lives only in the real keyring, which is locked when the application starts.
TEST(SavedSignInKeyring, ASignInKeptInALockedKeyringSurvivesASignOutAndReturnsOnceTheKeyringIsUnlocked)
{
    test::DesktopRig rig({.stand_in = true});
    test::ScopedEnv env(rig.environment());
    test::Keyring keyring(rig.root(), rig.session_bus(), rig.environment());
    test::TempDir dir;
    const Session saved{"at", "rt", 1'900'000'000, User{"u1", "ada@example.com", "c", "u"}};
    KeyringSecretStore secrets;
    ASSERT_TRUE(secrets.set(kKey, write_session(saved)));
    keyring.lock();

    core::async::Runtime runtime{{.workers = 2}};
    const BackendConfig config{.api_base = rig.stand_in().base_url(), .auth_base = rig.stand_in().base_url(), .anon_key = "k"};
    auto store = std::make_shared<SavedSignInStore>(SavedSignInOptions{
        .data_dir = dir.path(), .storage_key = kKey, .probe = {.bus_address = rig.session_bus().address()}});
    auto auth = AuthClient::create({.runtime = &runtime, .config = config, .store = store, .keyring_retry_delay = 20ms});
    std::mutex mutex;
    std::vector<Json> changes;
    AuthStatePublisher publisher(
        runtime, auth->session_state().subscribe(),
        [&](std::string name, Json payload) {
            std::lock_guard lock(mutex);
            if (name == "auth-state-changed")
                changes.push_back(std::move(payload));
        },
        {});
    ov::log::Capture capture;
    auth->start_restore();
    ASSERT_TRUE(auth->wait_restore_finished_for(10s));
    EXPECT_FALSE(auth->session_state().has_session());

    // Nothing is held in memory, so a sign-out has nothing of its own to remove.
    const AccountServices services{.auth = auth};
    EXPECT_EQ(auth_sign_out(services, Json::object())->dump(), R"({"success":true})");
    EXPECT_FALSE(fs::exists(dir.path() / kFallbackFileName));

    keyring.unlock();
    ASSERT_TRUE(test::wait_until([&] { return auth->session_state().has_session(); }));
    EXPECT_EQ(auth->session_state().session_expiry_snapshot(), saved);
    EXPECT_EQ(*auth_get_current_user(services, Json::object()), serialize_user(saved.user));
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(mutex);
        return !changes.empty();
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(changes, std::vector<Json>{auth_state_payload(saved.user)});
    }
    const auto usable_lines = [&] {
        const auto records = capture.records();
        return std::ranges::count_if(records, [](const ov::log::Record& record) {
            return record.message == "Linux keyring is usable now; using the saved sign-in";
        });
    };
    ASSERT_TRUE(test::wait_until([&] { return usable_lines() > 0; }));
    EXPECT_EQ(usable_lines(), 1);
    EXPECT_EQ(secrets.get(kKey).value_or(std::nullopt), std::optional(write_session(saved)));
    EXPECT_FALSE(fs::exists(dir.path() / kFallbackFileName));
    auth->stop_refresh_loop();
}

} // namespace
} // namespace ov::backend
