/*
 * Stores a password through libsecret, reads it back and checks that it reached the login keyring
 * on disk. libsecret runs inside the test process, so the rig's environment has to be in place
 * before the first call.
 */
#include "support/desktop_rig.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <filesystem>

namespace ov::test {
namespace {

// The attribute list ends at the entry with the null name.
const SecretSchema kProbeSchema = {
    "com.orvane.RigProbe",
    SECRET_SCHEMA_NONE,
    {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

TEST(RigKeyring, SecretStoredThroughLibsecretIsReadBackFromTheLoginCollection)
{
    DesktopRig rig({.keyring = true});
    ScopedEnv env(rig.environment());

    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&kProbeSchema, SECRET_COLLECTION_DEFAULT, "Rig probe", "s3cret value",
                                           nullptr, &error, "account", "probe", nullptr))
        << (error ? error->message : "");

    // A lookup without a match returns null and leaves `error` unset, hence the separate "not
    // found" text.
    gchar* found = secret_password_lookup_sync(&kProbeSchema, nullptr, &error, "account", "probe", nullptr);
    ASSERT_NE(found, nullptr) << (error ? error->message : "not found");
    EXPECT_STREQ(found, "s3cret value");
    secret_password_free(found);

    // The default collection is the login keyring on disk, not the in-memory session one.
    EXPECT_TRUE(std::filesystem::exists(rig.data_home() / "keyrings" / "login.keyring"));
    // Drops libsecret's cached service proxy, so that later use in this process does not reach for
    // this rig's bus.
    secret_service_disconnect();
}

} // namespace
} // namespace ov::test
