// Two accounts on one machine, end to end against the service double and the
// development core: A registers with an e-mailed code, gets its managed
// profile through the subscription service and makes rules, signs out; B
// signs in and finds nothing of A in the preferences, the database, the
// profile files or the state, and the data folder holds none of A's address,
// password or tokens in the clear.
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "account/account_scope.h"
#include "account/scope_switch.h"
#include "account_test_support.h"
#include "database/app_database.h"
#include "profiles/profile_store_ops.h"
#include "profiles/subscription_service.h"
#include "profiles/profiles_test_support.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "state/state_container.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

class TwoAccounts : public AccountDoubleTest {
 protected:
  void SetUp() override {
    AccountDoubleTest::SetUp();
#ifndef QUORVEX_DEVCORE_PATH
    GTEST_SKIP() << "no development core in this build";
#endif
    ASSERT_TRUE(startDevCoreIn(context()));
    coreStarted_ = true;

    // The subscription service wired as the running client wires it; only
    // the apply, which belongs to the configuration build, just reports.
    profiles_ = std::make_unique<ProfileList>(state_, context().service<AppDatabase>());
    SubscriptionPorts& sp = subs().ports();
    profiles_->connect(sp);
    AuthService* a = &auth();
    sp.authGeneration = [a] { return static_cast<qint64>(a->currentGeneration()); };
    sp.applyDispatch = [](QString, SubscriptionPorts::Observe observe) -> QCoro::Task<void> {
      observe(ApplyObservation::applied, QStringLiteral("test"));
      co_return;
    };

    ScopeSwitchPorts scopePorts;
    scopePorts.publishUserRules = [this](Json rules, bool) { publishedRules = rules; };
    scopes_ = std::make_unique<AccountScopeSwitch>(context(), scopePorts);
    AccountBoundaryHooks hooks;
    hooks.switchAccountScope = [this](QString email, std::optional<QString> last, bool unknown) {
      return scopes_->switchAccountScope(email, last, unknown);
    };
    SubscriptionService* s = &subs();
    hooks.invalidateSubscriptionSession = [s] { s->invalidateSession(); };
    hooks.clearSubscriptions = [s] { return s->clear(); };
    auth().setBoundaryHooks(hooks);
  }

  void TearDown() override {
    auth().setBoundaryHooks({});
    subs().ports() = SubscriptionPorts{};
    auto& store = context().service<SecureProfileStore>();
    spinUntil([&] { return store.pendingBackgroundJobs() == 0; });
    if (coreStarted_) stopDevCoreIn(context());
    AccountDoubleTest::TearDown();
  }

  SubscriptionService& subs() { return context().service<SubscriptionService>(); }
  QList<Profile> profileRows() {
    return waitRethrow(context().service<AppDatabase>().profilesAccessor().profilesInOrder());
  }

  QStringList allFiles() {
    QStringList paths;
    QDirIterator it(home_.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) paths << it.next();
    return paths;
  }
  // The files of profile `id` ("<id>.bin", "<id>.raw.bin", ...) anywhere in the home.
  QStringList profileFiles(qint64 id) {
    QStringList hits;
    for (const QString& path : allFiles())
      if (QFileInfo(path).fileName().startsWith(QStringLiteral("%1.").arg(id))) hits << path;
    return hits;
  }
  // Every file under `folder` that holds `needle` in the clear.
  QStringList filesContaining(const QByteArray& needle, const QString& folder = {}) {
    QStringList hits;
    QDirIterator it(folder.isEmpty() ? home_.root() : folder, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QFile f(path);
      if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) hits << path;
    }
    return hits;
  }

  static std::string joined(const QStringList& paths) { return paths.join(u'\n').toStdString(); }

  bool coreStarted_ = false;
  StateContainer state_;
  std::unique_ptr<ProfileList> profiles_;
  std::unique_ptr<AccountScopeSwitch> scopes_;
  Json publishedRules;
};

TEST_F(TwoAccounts, SecondAccountFindsNothingOfTheFirst) {
  LogCapture logs;
  const QString emailA = "first-owner@quorvex.test";
  const QString passwordA = "first-secret-1";

  // A: registered with the mailed code, signed in, managed profile fetched.
  const RegistrationResult reg = registerNew(emailA, passwordA);
  ASSERT_TRUE(reg.signedIn) << reg.result.message.toStdString();
  const QString accessA = *waitRethrow(storage().getAccessToken());
  const QString refreshA = *waitRethrow(storage().getRefreshToken());
  const SubscriptionFetchResult fetched = waitRethrow(subs().fetchSubscription());
  ASSERT_TRUE(fetched.confirmed()) << fetched.error.value_or("").toStdString();
  ASSERT_TRUE(subs().profileId());
  const qint64 profileA = *subs().profileId();
  const QString binA = home_.supportDir() + QStringLiteral("/profiles/%1.bin").arg(profileA);
  ASSERT_TRUE(profileFiles(profileA).contains(binA)) << joined(profileFiles(profileA));
  ASSERT_EQ(state_.currentProfileIdProvider.value(), profileA);
  ASSERT_EQ(state_.profilesProvider.value().size(), 1);
  ASSERT_EQ(profileRows().size(), 1);
  EXPECT_EQ(profileRows().front().id, profileA);
  EXPECT_EQ(prefs().getInt("client_profile_id"), profileA);
  // The configuration is stored sealed: no file of the data folder holds it in the clear.
  EXPECT_EQ(joined(filesContaining("proxies:", home_.supportDir())), "");
  // The rules A made, as the rule service keeps them.
  waitRethrow(prefs().setString("client_user_rules_v2", "[{\"id\":\"rule-of-a\",\"order\":0}]"));
  waitRethrow(prefs().setString("client_user_rules_scope_owner_v1", accountScopeKey(emailA)));

  waitRethrow(auth().logout());
  EXPECT_EQ(auth().authState(), AuthState::unauthenticated);
  EXPECT_FALSE(waitRethrow(storage().hasTokens()));
  EXPECT_TRUE(filesContaining(refreshA.toUtf8()).isEmpty());
  // A's managed profile is gone with A's session: files, row, pointer, state.
  EXPECT_EQ(joined(profileFiles(profileA)), "");
  EXPECT_TRUE(spinUntil([&] { return profileRows().isEmpty(); }));
  EXPECT_FALSE(subs().profileId());
  EXPECT_FALSE(prefs().containsKey("client_profile_id"));
  EXPECT_TRUE(state_.profilesProvider.value().isEmpty());
  EXPECT_EQ(state_.currentProfileIdProvider.value(), std::nullopt);

  // B signs in on the same machine.
  ASSERT_EQ(signInDemo().code, 0);
  waitUntil([&] { return unsealed("client_user_info").value_or("").contains(kDemoEmail); });
  ASSERT_TRUE(auth().currentUser());
  EXPECT_EQ(auth().currentUser()->email, kDemoEmail);
  EXPECT_EQ(unsealed("client_last_login_email"), kDemoEmail);
  EXPECT_FALSE(prefs().containsKey("client_user_rules_v2"));
  EXPECT_EQ(publishedRules, Json::array());
  EXPECT_EQ(prefs().getString("client_user_rules_scope_owner_v1"), accountScopeKey(kDemoEmail));
  // A's rules wait under A's scope for A's return.
  EXPECT_TRUE(prefs().getString("client_user_rules_v2." + accountScopeKey(emailA)).value_or("").contains("rule-of-a"));
  // Nothing of A's profile came back with the new session.
  EXPECT_EQ(joined(profileFiles(profileA)), "");
  EXPECT_TRUE(profileRows().isEmpty());
  EXPECT_FALSE(prefs().containsKey("client_profile_id"));
  EXPECT_TRUE(state_.profilesProvider.value().isEmpty());

  for (const QString& secret : {emailA, passwordA, accessA, refreshA, kDemoPassword}) {
    SCOPED_TRACE(secret.toStdString());
    EXPECT_EQ(joined(filesContaining(secret.toUtf8())), "");
    EXPECT_FALSE(logs.mentions(secret));
  }
  const QString accessB = *waitRethrow(storage().getAccessToken());
  EXPECT_EQ(joined(filesContaining(accessB.toUtf8())), "");
  EXPECT_FALSE(logs.mentions(accessB));
  EXPECT_FALSE(logs.mentions(kDemoEmail));
}

}  // namespace
}  // namespace quorvex::test
