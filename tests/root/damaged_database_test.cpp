// A signed-in user whose database file was damaged between two runs: the
// next start moves it aside and makes a fresh one, which holds none of the
// profiles the settings and the account still point at. The client forgets
// those, fetches the account's managed profile again as after a sign-in,
// and shows its lines.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "client_run.h"
#include "dev_service.h"
#include "profiles/subscription_service.h"
#include "screens/home/account/blocked_account_placeholder.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

TEST(DamagedDatabase, ASignedInUserGetsTheLinesBackAfterTheDatabaseIsMadeAfresh) {
  QTemporaryDir kept(QDir::tempPath() + QStringLiteral("/damaged-db-double-XXXXXX"));
  ASSERT_TRUE(kept.isValid());
  TempHome home;
  DevService service({"127.0.0.2", "127.0.0.3"}, {"--keep-state"}, kept.path() + QStringLiteral("/service"));
  ASSERT_TRUE(service.ok());
  qint64 firstProfile = 0;
  {
    ClientRun run;
    run.start(home.context(), service.localRun());
    run.signIn(home.context(), QStringLiteral("demo@quorvex.test"), QStringLiteral("demo-password"));
    ASSERT_TRUE(eventually([&] { return !run.root->controller()->state().groupsProvider.value().isEmpty(); }, 30s));
    firstProfile = run.root->controller()->state().currentProfileIdProvider.value().value_or(0);
    ASSERT_NE(firstProfile, 0);
    run.stop(home.context());
  }
  // The file's header overwritten, as a crash of the disk leaves it.
  QFile database(home.supportDir() + QStringLiteral("/database.sqlite"));
  ASSERT_TRUE(database.open(QIODevice::ReadWrite));
  ASSERT_TRUE(database.write(QByteArray(4096, '\x5a')) == 4096);
  database.close();

  home.restartContext();
  ClientRun run;
  run.start(home.context(), service.localRun());
  StateContainer* state = nullptr;
  ASSERT_TRUE(eventually([&] {
    if (!run.root->controller()) return false;
    state = &run.root->controller()->state();
    return run.root->shell() != nullptr && !state->groupsProvider.value().isEmpty();
  }, 60s)) << "no lines after the database was made afresh";
  const std::optional<qint64> current = state->currentProfileIdProvider.value();
  ASSERT_TRUE(current.has_value());
  EXPECT_NE(*current, firstProfile) << "the lost profile is fetched again under a new identity";
  const QList<Profile> held = state->profilesProvider.value();
  EXPECT_TRUE(std::any_of(held.begin(), held.end(), [&](const Profile& p) { return p.id == *current; }))
      << "the current profile is one the database holds";
  EXPECT_EQ(home.context().service<SubscriptionService>().profileId(), current);
  for (auto* placeholder : run.window->findChildren<BlockedAccountPlaceholder*>())
    EXPECT_FALSE(placeholder->isVisible()) << "no \"line configuration not received\" card";
  EXPECT_FALSE(QDir(home.supportDir()).entryList({QStringLiteral("database.sqlite.*")}).isEmpty())
      << "the damaged file is kept aside";
  run.stop(home.context());
}

}  // namespace
}  // namespace quorvex::test
