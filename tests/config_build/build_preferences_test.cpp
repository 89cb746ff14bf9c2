/*
 * Exercises the asynchronous getters and setters of three build switches: their defaults in an
 * empty home, stored values read back, values of another type, and a store that cannot open. Each
 * test waits for one call before starting the next, so a write has finished before the read that
 * checks it. The functions take no context argument; the fixture's temporary home supplies the
 * storage behind them and behind the stores the tests use directly.
 */
#include "config_build/build_preferences.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/preferences_store.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

class BuildPreferences : public test::TempHomeTest {};

TEST_F(BuildPreferences, DefaultsThenStoredValues) {
  EXPECT_TRUE(test::waitRethrow(snifferRemoteEnabled()));
  EXPECT_TRUE(test::waitRethrow(snifferOverrideDestination()));
  EXPECT_FALSE(test::waitRethrow(readStripDnsRescue()));

  EXPECT_TRUE(test::waitRethrow(setSnifferRemoteEnabled(false)));
  EXPECT_TRUE(test::waitRethrow(setSnifferOverrideDestination(false)));
  EXPECT_TRUE(test::waitRethrow(writeStripDnsRescue(true)));
  EXPECT_FALSE(test::waitRethrow(snifferRemoteEnabled()));
  EXPECT_FALSE(test::waitRethrow(snifferOverrideDestination()));
  EXPECT_TRUE(test::waitRethrow(readStripDnsRescue()));

  // The file holds them under the documented keys.
  PreferencesStore fresh(home_.context());
  // Opened only after the three writes have finished, so a value held merely in another store
  // object's memory would not satisfy the checks below.
  test::waitRethrow(fresh.open());
  EXPECT_EQ(fresh.getBool("client_sniffer_remote_enabled"), false);
  EXPECT_EQ(fresh.getBool("client_sniffer_override_destination"), false);
  EXPECT_EQ(fresh.getBool("client_strip_dns_rescue"), true);
}

TEST_F(BuildPreferences, ValueOfAnotherTypeReadsAsDefault) {
  auto& prefs = home_.context().service<PreferencesStore>();
  test::waitRethrow(prefs.open());
  // Each text names the opposite of its switch's default, so turning the string "false" or "true"
  // into a boolean would show up as a wrong answer.
  test::waitRethrow(prefs.setString("client_sniffer_remote_enabled", "false"));
  test::waitRethrow(prefs.setString("client_strip_dns_rescue", "true"));
  EXPECT_TRUE(test::waitRethrow(snifferRemoteEnabled()));
  EXPECT_FALSE(test::waitRethrow(readStripDnsRescue()));
}

TEST_F(BuildPreferences, UnavailableStoreAnswersDefaults) {
  // A file where the support folder belongs: the store cannot open.
  QDir().mkpath(home_.dataHome());
  QFile blocker(home_.supportDir());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_TRUE(test::waitRethrow(snifferRemoteEnabled()));
  EXPECT_TRUE(test::waitRethrow(snifferOverrideDestination()));
  EXPECT_FALSE(test::waitRethrow(readStripDnsRescue()));
  // A write that cannot be stored answers false; it does not throw.
  EXPECT_FALSE(test::waitRethrow(writeStripDnsRescue(true)));
}

}  // namespace
}  // namespace quorvex
