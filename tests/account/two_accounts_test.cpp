// Two accounts on one machine, end to end against the service double: A
// registers with an e-mailed code, gets its managed profile and rules, signs
// out; B signs in and finds nothing of A active, and the data folder holds
// none of A's address, password or tokens in the clear.
#include <QDirIterator>
#include <QFile>

#include "account/account_scope.h"
#include "account/login_first.h"
#include "account/scope_switch.h"
#include "account_test_support.h"
#include "foundation/async/shared_task.h"
#include "secure_storage/secure_profile_store.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

constexpr qint64 kManagedProfileId = 11;

class TwoAccounts : public AccountDoubleTest {
 protected:
  void SetUp() override {
    AccountDoubleTest::SetUp();
    ScopeSwitchPorts scopePorts;
    scopePorts.publishUserRules = [this](Json rules, bool) { publishedRules = rules; };
    scopes_ = std::make_unique<AccountScopeSwitch>(context(), scopePorts);
    AccountBoundaryHooks hooks;
    hooks.switchAccountScope = [this](QString email, std::optional<QString> last, bool unknown) {
      return scopes_->switchAccountScope(email, last, unknown);
    };
    AppContext* ctx = &context();
    hooks.clearSubscriptions = [ctx] {
      return ctx->service<SecureProfileStore>().deleteProfileRaw(kManagedProfileId);
    };
    auth().setBoundaryHooks(hooks);
  }

  ManagedConfigPorts configPorts() {
    ManagedConfigPorts p;
    AppContext* ctx = &context();
    p.storeSubscription = [ctx](ManagedSubscription sub) -> QCoro::Task<qint64> {
      auto save = ctx->service<SecureProfileStore>().saveProfileRaw(kManagedProfileId, sub.yaml.toUtf8());
      co_await std::move(save);
      co_return kManagedProfileId;
    };
    p.applyProfile = [](qint64) { return SharedTask<ApplyObservation>::ready(ApplyObservation::applied).wait(); };
    return p;
  }

  // Every file under the data folder that holds `needle` in the clear.
  QStringList filesContaining(const QByteArray& needle) {
    QStringList hits;
    QDirIterator it(home_.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QFile f(path);
      if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) hits << path;
    }
    return hits;
  }

  std::unique_ptr<AccountScopeSwitch> scopes_;
  Json publishedRules;
};

TEST_F(TwoAccounts, SecondAccountFindsNothingOfTheFirst) {
  LogCapture logs;
  const QString emailA = "first-owner@quorvex.test";
  const QString passwordA = "first-secret-1";

  // A: registered with the mailed code, signed in, profile fetched.
  const RegistrationResult reg = registerNew(emailA, passwordA);
  ASSERT_TRUE(reg.signedIn) << reg.result.message.toStdString();
  const QString accessA = *waitRethrow(storage().getAccessToken());
  const QString refreshA = *waitRethrow(storage().getRefreshToken());
  ManagedConfigFetch fetch(context(), configPorts());
  ASSERT_TRUE(waitRethrow(fetch.fetch()).ok());
  QStringList stored;
  QDirIterator before(home_.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (before.hasNext()) stored << before.next();
  ASSERT_TRUE(stored.filter(QStringLiteral("/%1.raw.bin").arg(kManagedProfileId)).size() == 1);
  // The rules A made, as the rule service keeps them.
  waitRethrow(prefs().setString("client_user_rules_v2", "[{\"id\":\"rule-of-a\",\"order\":0}]"));
  waitRethrow(prefs().setString("client_user_rules_scope_owner_v1", accountScopeKey(emailA)));

  waitRethrow(auth().logout());
  EXPECT_EQ(auth().authState(), AuthState::unauthenticated);
  EXPECT_FALSE(waitRethrow(storage().hasTokens()));
  EXPECT_TRUE(filesContaining(refreshA.toUtf8()).isEmpty());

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
  // A's managed profile is gone with A's session.
  QDirIterator profiles(home_.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (profiles.hasNext())
    EXPECT_FALSE(profiles.next().endsWith(QStringLiteral("/%1.raw.bin").arg(kManagedProfileId)));

  for (const QString& secret : {emailA, passwordA, accessA, refreshA, kDemoPassword}) {
    SCOPED_TRACE(secret.toStdString());
    EXPECT_EQ(filesContaining(secret.toUtf8()), QStringList());
    EXPECT_FALSE(logs.mentions(secret));
  }
  const QString accessB = *waitRethrow(storage().getAccessToken());
  EXPECT_EQ(filesContaining(accessB.toUtf8()), QStringList());
  EXPECT_FALSE(logs.mentions(accessB));
  EXPECT_FALSE(logs.mentions(kDemoEmail));
}

}  // namespace
}  // namespace quorvex::test
