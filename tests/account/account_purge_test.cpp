// The purge of what an account left in the local stores, over the real
// preferences store and files; the profile list and the sampler are ports.
#include <QFile>

#include "account/account_purge.h"
#include "account/account_scope.h"
#include "foundation/async/shared_task.h"
#include "platform/preferences_store.h"
#include "proxy_chain/proxy_chain_service.h"
#include "secure_storage/crypto/crypto.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

class AccountPurge : public TempHomeTest {
 protected:
  void SetUp() override {
    waitRethrow(prefs().open());
    // Just the path is set. A test that needs the file creates it with touch.
    chain_ = home_.root() + "/chain_exit_v1.bin";
  }
  PreferencesStore& prefs() { return home_.context().service<PreferencesStore>(); }
  void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  // Passing false makes the traffic step finish normally but report that it could not verify its
  // work, which is a different failure from throwing.
  AccountPurgePorts ports(bool trafficVerified = true) {
    AccountPurgePorts p;
    p.chainExitPath = chain_;
    p.clearProfiles = [this] {
      ++profileClears;
      return SharedTask<>::ready().wait();
    };
    // Captured by value, because the function runs long after the parameter of ports is gone.
    p.purgeTrafficSamples = [trafficVerified] { return SharedTask<bool>::ready(trafficVerified).wait(); };
    return p;
  }
  QString chain_;
  int profileClears = 0;
};

TEST_F(AccountPurge, EveryScopedFamilyGoesAndEverythingElseStays) {
  const QString scope = accountScopeKey("a@quorvex.test");
  // Covers both kinds of key: those ending in the account's scope, and the owner markers, which
  // carry no scope and must go too.
  const QStringList scoped = {
      "client_user_rules_v2." + scope, "client_user_rules_paused_v1." + scope,
      "client_internal_network_v1." + scope, "client_chain_proxy_enabled_v1." + scope,
      "client_user_rules_scope_owner_v1", "client_internal_network_scope_owner_v1",
      "client_chain_proxy_scope_owner_v1"};
  // Near misses of the prefixes, and unrelated keys.
  const QStringList kept = {"client_user_rules_v1.x", "client_user_rules_v2", "Client_user_rules_v2.x",
                            "client_internal_network_v1", "client_theme"};
  for (const auto& k : scoped + kept) waitRethrow(prefs().setString(k, "v"));
  const QString archive = accountScopedFileName(chain_, scope);
  // The archive with its backup, an unfinished write and the sealed copies a read set aside.
  const QStringList archived = {archive, archive + ".bak", archive + ".tmp", archive + ".undecryptable-1704067200000",
                                archive + ".bak.undecryptable-1704067200001"};
  // The contents do not matter: these checks are about which names are matched, so one byte in
  // each file is enough.
  for (const QString& path : archived) touch(path);
  touch(chain_);
  touch(chain_ + ".undecryptable-1704067200000");
  // These two come close to an archive's name without being one: a middle part that is not a scope
  // key, and a set-aside suffix that ends in "x" instead of a number.
  touch(home_.root() + "/chain_exit_v1.notascope.bin");
  touch(archive + ".undecryptable-x");

  const AccountPurgeReport report = waitRethrow(purgeAccountScopedStores(&home_.context(), ports()));
  // The names of the failed steps are printed, since a bare false would not tell which store went
  // wrong.
  EXPECT_TRUE(report.complete()) << report.failedSteps.join(", ").toStdString();
  EXPECT_EQ(profileClears, 1);
  for (const auto& k : scoped) EXPECT_FALSE(prefs().containsKey(k)) << k.toStdString();
  for (const auto& k : kept) EXPECT_TRUE(prefs().containsKey(k)) << k.toStdString();
  for (const QString& path : archived) EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
  // The active file and its copies are the chain service's own.
  EXPECT_TRUE(QFile::exists(chain_));
  EXPECT_TRUE(QFile::exists(chain_ + ".undecryptable-1704067200000"));
  EXPECT_TRUE(QFile::exists(home_.root() + "/chain_exit_v1.notascope.bin"));
  EXPECT_TRUE(QFile::exists(archive + ".undecryptable-x"));
}

// Two steps fail in different ways, one by throwing and one by returning false. The preference key
// must still be gone, which shows that the purge carried on.
TEST_F(AccountPurge, FailingStepsAreReportedAndTheRestStillRuns) {
  waitRethrow(prefs().setString("client_user_rules_scope_owner_v1", "k"));
  AccountPurgePorts p = ports(false);
  // Without a co_ keyword this is an ordinary function, so it throws at the call itself, before
  // there is a task to await. The purge has to catch that too.
  p.clearProfiles = []() -> QCoro::Task<> { throw std::runtime_error("database locked"); };
  // Must exist before the purge runs, to catch the lines it logs.
  LogCapture logs;
  const AccountPurgeReport report = waitRethrow(purgeAccountScopedStores(&home_.context(), p));
  // Compared as a list, so the order of the steps is checked along with their names.
  EXPECT_EQ(report.failedSteps, (QStringList{"profiles", "traffic samples"}));
  EXPECT_FALSE(prefs().containsKey("client_user_rules_scope_owner_v1"));
  EXPECT_TRUE(logs.contains("[local-account-cleaner] profiles failed (continue): database locked"));
  EXPECT_TRUE(logs.contains("traffic-sample purge unverified (files stay encrypted; 30d sweep remains the fallback)",
                            LogLevel::warning));
}

// The sign-out's wipe over the real chain service: the active exit always,
// and only the leaving account's archive and switch beside it.
TEST_F(AccountPurge, TheSignOutWipeTakesTheActiveExitAndOnlyTheLeavingAccountsLeftovers) {
  const QString leaving = accountScopeKey("a@quorvex.test");
  const QString other = accountScopeKey("b@quorvex.test");
  struct Case {
    const char* name;
    std::optional<QString> scope;
    bool leavingGone;
  };
  // Without a scope the leaving account's leftovers must survive. With it they must go, while the
  // other account's stay in both cases.
  const Case cases[] = {{"no scope", std::nullopt, false}, {"the leaving account", leaving, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case keeps the files of the first from satisfying the checks of the
    // second. The preferences are shared, so the switches are set again in each round.
    const QString folder = home_.root() + "/chain-" + c.name;
    ProxyChainPorts ports;
    ports.key = []() -> QCoro::Task<SecretBytes> {
      QByteArray bytes(32, 'k');
      co_return SecretBytes(QByteArrayView(bytes));
    };
    ports.folder = [folder]() -> QCoro::Task<QString> { co_return folder; };
    // A fixed clock keeps the run independent of the real time.
    ports.nowMs = [] { return qint64(1700000000000); };
    ProxyChainService chain(prefs(), std::move(ports));
    waitRethrow(chain.saveNode("home", "socks5", "exit.example", 1080, ConfigValue{{"udp", true}}, false));
    waitRethrow(chain.setEnabled(true));
    const QString active = waitRethrow(chain.chainFilePath());
    // Makes sure that the file was really written. Otherwise its absence after the wipe would
    // prove nothing.
    ASSERT_TRUE(QFile::exists(active));
    // Both accounts get the same leftovers, so a wipe that took too much would show up on the
    // other account.
    for (const QString& scope : {leaving, other}) {
      touch(accountScopedFileName(active, scope));
      ASSERT_TRUE(waitRethrow(prefs().setBool("client_chain_proxy_enabled_v1." + scope, true)));
    }

    waitRethrow(wipeChainedExit(&chain, &prefs(), c.scope));
    EXPECT_FALSE(QFile::exists(active));
    // The service's record in memory must be back to its default as well, not just the file
    // removed.
    EXPECT_EQ(chain.current(), ExitNodeRecord{});
    // For "no scope" leavingGone is false, so the file is expected to exist. For the leaving
    // account it is true, and the file must be gone.
    EXPECT_EQ(QFile::exists(accountScopedFileName(active, leaving)), !c.leavingGone);
    EXPECT_EQ(prefs().containsKey("client_chain_proxy_enabled_v1." + leaving), !c.leavingGone);
    EXPECT_TRUE(QFile::exists(accountScopedFileName(active, other)));
    EXPECT_TRUE(prefs().containsKey("client_chain_proxy_enabled_v1." + other));
  }
}

}  // namespace
}  // namespace quorvex::test
