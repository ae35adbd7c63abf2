// The account commands over a saved sign-in kept in the real keyring:
// gnome-keyring on the rig's private session bus, the stand-in service on loopback.

#include "app/commands/account.hpp"
#include "backend/auth_client.hpp"
#include "backend/auth_publisher.hpp"
#include "backend/fallback_file.hpp"
#include "backend/secret_store.hpp"
#include "backend/session_store.hpp"
#include "core/async/runtime.hpp"
#include "core/log/log.hpp"

#include "support/desktop_rig.hpp"
#include "support/stand_in_account.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace ov::app::commands {
namespace {

namespace core = ov::core;
namespace fs = std::filesystem;
namespace test = ov::test;
using namespace std::chrono_literals;
using ov::backend::auth_state_payload;
using ov::backend::AuthClient;
using ov::backend::AuthStatePublisher;
using ov::backend::BackendConfig;
using ov::backend::KeyringSecretStore;
using ov::backend::kFallbackFileName;
using ov::backend::SavedSignInOptions;
using ov::backend::SavedSignInStore;
using ov::backend::serialize_user;
using ov::backend::Session;
using ov::backend::User;
using ov::backend::write_session;

// The store saves under this key and the tests read the keyring directly with it, so both sides
// must use the same one.
constexpr const char* kKey = "orvane.supabase.auth.token.local";

TEST(SavedSignInKeyring, ASignInSurvivesARestartWithoutARequestAndASignOutRemovesIt)
{
    test::DesktopRig rig({.keyring = true, .stand_in = true});
    test::ScopedEnv env(rig.environment());
    test::StandInAccount account(rig.stand_in());
    test::TempDir dir;
    const std::string bus = rig.session_bus().address();
    core::async::Runtime runtime{{.workers = 2}};
    const BackendConfig config{
        .api_base = rig.stand_in().base_url(), .auth_base = rig.stand_in().base_url(), .anon_key = "k"};
    // Stands for one launch of the application. Each call builds a new store and client that share
    // only the directory, key, bus and service, so whatever the second launch knows about the user
    // was saved by the first.
    auto start = [&] {
        auto store = std::make_shared<SavedSignInStore>(
            SavedSignInOptions{.data_dir = dir.path(), .storage_key = kKey, .probe = {.bus_address = bus}});
        auto auth = AuthClient::create({.runtime = &runtime, .config = config, .store = store});
        auth->start_restore();
        return auth;
    };

    auto first = start();
    ASSERT_TRUE(first->wait_restore_finished_for(10s));
    ASSERT_TRUE(first->verify_sign_in_code("ada@example.com", "123456"));
    first->stop_refresh_loop();
    first.reset();

    // Taken before the second launch, so that an unchanged count shows the user was restored
    // without asking the service. No explicit wait is needed, as auth_get_current_user waits for
    // the restore itself.
    const auto requests_before = rig.stand_in().requests().size();
    auto second = start();
    const AccountServices services{.auth = second};
    auto user = auth_get_current_user(services, Json::object());
    ASSERT_TRUE(user);
    EXPECT_EQ((*user)["email"], "ada@example.com");
    EXPECT_EQ(rig.stand_in().requests().size(), requests_before);
    // No fallback file means that the sign-in was kept in the keyring.
    EXPECT_FALSE(fs::exists(dir.path() / kFallbackFileName));

    KeyringSecretStore secrets;
    // value_or turns a failed read into "no secret", so this passes only if the secret is really
    // there.
    ASSERT_TRUE(secrets.get(kKey).value_or(std::nullopt));
    ASSERT_TRUE(second->sign_out());
    auto after = secrets.get(kKey);
    // The read must succeed before its empty result counts; otherwise an unreachable keyring would
    // look like a removed sign-in.
    ASSERT_TRUE(after) << after.error();
    EXPECT_FALSE(*after);
    second->stop_refresh_loop();
}

// The sign-in lives only in the real keyring, which is locked when the application starts.
TEST(SavedSignInKeyring, ASignInKeptInALockedKeyringSurvivesASignOutAndReturnsOnceTheKeyringIsUnlocked)
{
    test::DesktopRig rig({.stand_in = true});
    test::ScopedEnv env(rig.environment());
    // The rig is started without its own keyring, because this test needs one that it can lock and
    // unlock.
    test::Keyring keyring(rig.root(), rig.session_bus(), rig.environment());
    test::TempDir dir;
    const Session saved{"at", "rt", 1'900'000'000, User{"u1", "ada@example.com", "c", "u"}};
    KeyringSecretStore secrets;
    // Written while the keyring is still open and in the store's own format, then locked before a
    // client exists. The client therefore starts with a sign-in it cannot read yet.
    ASSERT_TRUE(secrets.set(kKey, write_session(saved)));
    keyring.lock();

    core::async::Runtime runtime{{.workers = 2}};
    const BackendConfig config{
        .api_base = rig.stand_in().base_url(), .auth_base = rig.stand_in().base_url(), .anon_key = "k"};
    auto store = std::make_shared<SavedSignInStore>(SavedSignInOptions{
        .data_dir = dir.path(), .storage_key = kKey, .probe = {.bus_address = rig.session_bus().address()}});
    // The short retry delay lets the client notice the unlocking well within the waits below.
    auto auth =
        AuthClient::create({.runtime = &runtime, .config = config, .store = store, .keyring_retry_delay = 20ms});
    std::mutex mutex;
    std::vector<Json> changes;
    // Subscribed before the restore starts, so no later session change is missed. The callback can
    // run on a runtime thread, hence the mutex around changes.
    AuthStatePublisher publisher(runtime, auth->session_state().subscribe(),
                                 [&](std::string name, Json payload) {
                                     std::lock_guard lock(mutex);
                                     if (name == "auth-state-changed")
                                         changes.push_back(std::move(payload));
                                 },
                                 {});
    ov::log::Capture capture;
    auth->start_restore();
    // A locked keyring must not hold up the restore: it finishes, just without a session.
    ASSERT_TRUE(auth->wait_restore_finished_for(10s));
    EXPECT_FALSE(auth->session_state().has_session());

    // Nothing is held in memory, so a sign-out has nothing of its own to remove.
    const AccountServices services{.auth = auth};
    EXPECT_EQ(auth_sign_out(services, Json::object())->dump(), R"({"success":true})");
    EXPECT_FALSE(fs::exists(dir.path() / kFallbackFileName));

    keyring.unlock();
    ASSERT_TRUE(test::wait_until([&] { return auth->session_state().has_session(); }));
    // The whole session has to match, tokens and expiry included, so it was taken over as saved
    // and not refreshed on the way.
    EXPECT_EQ(auth->session_state().session_expiry_snapshot(), saved);
    EXPECT_EQ(*auth_get_current_user(services, Json::object()), serialize_user(saved.user));
    // The publisher delivers on its own schedule, so a visible session does not mean that the
    // event has arrived.
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(mutex);
        return !changes.empty();
    }));
    {
        std::lock_guard lock(mutex);
        // Exactly one event is expected: the sign-out without a session must not have published a
        // change.
        EXPECT_EQ(changes, std::vector<Json>{auth_state_payload(saved.user)});
    }
    const auto usable_lines = [&] {
        const auto records = capture.records();
        return std::ranges::count_if(records, [](const ov::log::Record& record) {
            return record.message == "Linux keyring is usable now; using the saved sign-in";
        });
    };
    // The log line may come after the session, so the test first waits for one and then checks
    // that the retries did not write it twice.
    ASSERT_TRUE(test::wait_until([&] { return usable_lines() > 0; }));
    EXPECT_EQ(usable_lines(), 1);
    // The earlier sign-out left the secret in the keyring as it was, and the restore did not move
    // it to the fallback file.
    EXPECT_EQ(secrets.get(kKey).value_or(std::nullopt), std::optional(write_session(saved)));
    EXPECT_FALSE(fs::exists(dir.path() / kFallbackFileName));
    auth->stop_refresh_loop();
}

} // namespace
} // namespace ov::app::commands
