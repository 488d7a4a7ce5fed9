// The Linux protection with a Secret Service that answers: runs only inside
// with_keyring.sh, which gives it a private session bus and keyring.

#include <gio/gio.h>

#include <memory>

#include <gtest/gtest.h>

#include "platform/linux/gobject_ptr.h"
#include "platform/linux/linux_user_protection.h"
#include "platform/linux/master_key_secret_service.h"
#include "platform/protected_file.h"
#include "platform/protected_format.h"
#include "secret_texts.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::read_text;

std::filesystem::path key_file() {
  return std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "com.tormelix.quorvane" /
         "protect.key";
}

// Locks the default collection straight over D-Bus, as a screen lock would.
void lock_default_collection() {
  GErrorOut error;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  ASSERT_TRUE(bus) << error.message();
  const GVariantPtr alias(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  ASSERT_TRUE(alias) << error.message();
  const gchar* path = nullptr;
  g_variant_get(alias.get(), "(&o)", &path);
  const gchar* paths[] = {path};
  const GVariantPtr locked(
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                  "org.freedesktop.Secret.Service", "Lock",
                                  g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  ASSERT_TRUE(locked) << error.message();
}

// These tests store keys in the keyring and lock it: never let them reach a
// user's real one.
struct KeyringHome : ::testing::Test {
  void SetUp() override {
    if (!std::getenv("QV_PRIVATE_KEYRING")) GTEST_FAIL() << "run through with_keyring.sh";
  }
};

TEST_F(KeyringHome, TheMasterKeyLivesInTheSecretService) {
  const auto path = std::filesystem::path(std::getenv("HOME")) / "api_key";
  ASSERT_TRUE(write_protected_file(path, test::kSealedKey, LinuxUserProtection()));
  const std::string sealed = read_text(path);
  const auto header = read_protected_header(sealed);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->source, KeySource::kSecretService);
  EXPECT_FALSE(std::filesystem::exists(key_file()));

  const auto kept = secret_service_master_key(/*create=*/false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->id(), header->key_id);

  // Later writes use the same key, and any instance reads them.
  ASSERT_TRUE(write_protected_file(path, test::kSealedToken, LinuxUserProtection()));
  EXPECT_EQ(read_protected_header(read_text(path))->key_id, header->key_id);
  const auto read = read_protected_file(path, LinuxUserProtection());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, test::kSealedToken);
  EXPECT_EQ(read->form, TextForm::kProtected);
  EXPECT_FALSE(std::filesystem::exists(key_file()));
}

TEST_F(KeyringHome, ALockedKeyringIsPassedOverWithoutAPrompt) {
  const LinuxUserProtection protection;
  const auto in_keyring = protection.protect(test::kSealedKey);
  ASSERT_TRUE(in_keyring);
  ASSERT_EQ(read_protected_header(*in_keyring)->source, KeySource::kSecretService);

  lock_default_collection();

  // Unlocking would need the user: the keyring's content stays closed, and
  // new content goes under the private key file instead.
  EXPECT_EQ(protection.unprotect(*in_keyring), std::nullopt);
  const auto in_file = protection.protect(test::kSealedToken);
  ASSERT_TRUE(in_file) << in_file.error();
  EXPECT_EQ(read_protected_header(*in_file)->source, KeySource::kKeyFile);
  EXPECT_TRUE(std::filesystem::exists(key_file()));
  EXPECT_EQ(protection.unprotect(*in_file), std::string(test::kSealedToken));
}

TEST_F(KeyringHome, NoDefaultCollectionMeansTheKeyFile) {
  // Without a default collection, creating one would prompt; the file serves.
  GErrorOut error;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(bus);
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.freedesktop.Secret.Service", "SetAlias", g_variant_new("(so)", "default", "/"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  ASSERT_TRUE(reply) << error.message();

  const auto sealed = LinuxUserProtection().protect(test::kSealedKey);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(read_protected_header(*sealed)->source, KeySource::kKeyFile);
}

}  // namespace
}  // namespace qv
