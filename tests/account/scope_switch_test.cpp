// The account-scope switch over the real preferences store and chained-exit
// files: archives per account, restores, isolation of data whose owner is
// unknown, and the journal that replays an interrupted switch.
#include <QDir>
#include <QFile>

#include "account/account_scope.h"
#include "account/scope_switch.h"
#include "platform/preferences_store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

const QString kA = "alice@quorvex.test";
const QString kB = "bob@quorvex.test";
const QString kC = "carol@quorvex.test";

// One account's data as the three services keep it.
struct AccountData {
  QString rules;
  bool paused = false;
  QString network;
  QByteArray chain;  // empty: no chain file
  bool chainEnabled = false;
  bool operator==(const AccountData&) const = default;
};

void PrintTo(const AccountData& d, std::ostream* os) {
  *os << "{rules=" << d.rules.toStdString() << " paused=" << d.paused << " network=" << d.network.toStdString()
      << " chain=" << d.chain.toStdString() << " chainEnabled=" << d.chainEnabled << "}";
}

AccountData dataOf(const QString& who) {
  return {QStringLiteral("[{\"id\":\"%1\",\"order\":1}]").arg(who), true,
          QStringLiteral("{\"domainSuffixes\":[\"%1.lan\"],\"cidrs\":[],\"useSystemDns\":false}").arg(who),
          ("exit-node-of-" + who).toUtf8(), true};
}

class ScopeSwitch : public TempHomeTest {
 protected:
  void SetUp() override {
    waitRethrow(prefs().open());
    chainPath_ = home_.root() + "/chain_exit_v1.bin";
    ScopeSwitchPorts ports;
    ports.chainExitPath = chainPath_;
    ports.publishUserRules = [this](Json rules, bool) { publishedRules = rules; };
    ports.publishProxyChain = [this](bool reload) { chainReloads.push_back(reload); };
    // What a crash during each service's move would replay.
    ports.advanceLoadGeneration = [this](QString) {
      journals.push_back(prefs().getString(kScopeJournalKey).value_or(QString()));
    };
    switcher_ = std::make_unique<AccountScopeSwitch>(home_.context(), ports);
  }
  PreferencesStore& prefs() { return home_.context().service<PreferencesStore>(); }

  void putActive(const AccountData& d, const QString& owner) {
    waitRethrow(prefs().setString("client_user_rules_v2", d.rules));
    waitRethrow(prefs().setBool("client_user_rules_paused_v1", d.paused));
    waitRethrow(prefs().setString("client_internal_network_v1", d.network));
    waitRethrow(prefs().setBool("client_chain_proxy_enabled_v1", d.chainEnabled));
    QFile f(chainPath_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(d.chain);
    f.close();
    for (const char* key : {"client_user_rules_scope_owner_v1", "client_internal_network_scope_owner_v1",
                            "client_chain_proxy_scope_owner_v1"})
      waitRethrow(prefs().setString(key, owner));
  }
  AccountData active() {
    AccountData d;
    d.rules = prefs().getString("client_user_rules_v2").value_or("");
    d.paused = prefs().getBool("client_user_rules_paused_v1").value_or(false);
    d.network = prefs().getString("client_internal_network_v1").value_or("");
    d.chainEnabled = prefs().getBool("client_chain_proxy_enabled_v1").value_or(false);
    QFile f(chainPath_);
    if (f.open(QIODevice::ReadOnly)) d.chain = f.readAll();
    return d;
  }
  AccountData archived(const QString& email) {
    const QString k = accountScopeKey(email);
    AccountData d;
    d.rules = prefs().getString("client_user_rules_v2." + k).value_or("");
    d.paused = prefs().getBool("client_user_rules_paused_v1." + k).value_or(false);
    d.network = prefs().getString("client_internal_network_v1." + k).value_or("");
    d.chainEnabled = prefs().getBool("client_chain_proxy_enabled_v1." + k).value_or(false);
    QFile f(accountScopedFileName(chainPath_, k));
    if (f.open(QIODevice::ReadOnly)) d.chain = f.readAll();
    return d;
  }
  void signsIn(const QString& email, std::optional<QString> last, bool unknown = false) {
    waitRethrow(switcher_->switchAccountScope(email, last, unknown));
  }
  void wipeAll() {
    for (const QString& key : prefs().keys()) waitRethrow(prefs().remove(key));
    QFile::remove(chainPath_);
    for (const auto& e : {kA, kB, kC}) QFile::remove(accountScopedFileName(chainPath_, accountScopeKey(e)));
  }
  QString owner(const char* key) { return prefs().getString(key).value_or(""); }

  QString chainPath_;
  std::unique_ptr<AccountScopeSwitch> switcher_;
  Json publishedRules;
  std::vector<bool> chainReloads;
  QStringList journals;
};

TEST_F(ScopeSwitch, EachAccountGetsItsOwnDataBack) {
  putActive(dataOf("a"), accountScopeKey(kA));
  signsIn(kB, kA);
  EXPECT_EQ(active(), AccountData{});
  EXPECT_EQ(archived(kA), dataOf("a"));
  EXPECT_EQ(owner("client_user_rules_scope_owner_v1"), accountScopeKey(kB));
  EXPECT_EQ(publishedRules, Json::array());

  putActive(dataOf("b"), accountScopeKey(kB));
  signsIn(kA, kB);
  EXPECT_EQ(active(), dataOf("a"));
  EXPECT_EQ(archived(kB), dataOf("b"));
  EXPECT_EQ(publishedRules, Json::parse(dataOf("a").rules.toStdString()));
  EXPECT_FALSE(prefs().containsKey(kScopeJournalKey));
}

TEST_F(ScopeSwitch, NoSwitchWithoutAnotherPreviousAccount) {
  struct Case {
    const char* name;
    std::optional<QString> last;
    bool journal;
  };
  const Case cases[] = {
      {"first sign-in ever", std::nullopt, false},
      {"same account, other spelling", QString(" ALICE@quorvex.test "), false},
      {"same account with a left-over journal", kA, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    putActive(dataOf("a"), accountScopeKey(kA));
    const QString self = accountScopeKey(kA);
    if (c.journal) waitRethrow(prefs().setString(kScopeJournalKey, self + ">" + self));
    signsIn(kA, c.last);
    EXPECT_EQ(active(), dataOf("a"));
    if (!c.journal) {
      EXPECT_EQ(archived(kA), AccountData{});
    }
    EXPECT_FALSE(prefs().containsKey(kScopeJournalKey));
  }
}

TEST_F(ScopeSwitch, InterruptedSwitchIsReplayedFirst) {
  struct Case {
    const char* name;
    QString signingIn;
    AccountData activeAfter;
    std::vector<std::pair<QString, AccountData>> archives;
    // The journal while each service moves: the replay's, then the
    // switch's from the replay's target, never from its source.
    QStringList journals;
  };
  const QString aToB = accountScopeKey(kA) + ">" + accountScopeKey(kB);
  const QString bToC = accountScopeKey(kB) + ">" + accountScopeKey(kC);
  const Case cases[] = {
      {"the journal's target signs in", kB, dataOf("b"), {{kA, dataOf("a")}}, {aToB, aToB, aToB, aToB}},
      {"a third account signs in",
       kC,
       AccountData{},
       {{kA, dataOf("a")}, {kB, dataOf("b")}},
       {aToB, aToB, aToB, aToB, bToC, bToC, bToC, bToC}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wipeAll();
    // B signed in before A: B's data is archived, A's active. Then a crash
    // right after the journal A>B was written, before any service moved.
    putActive(dataOf("b"), accountScopeKey(kB));
    signsIn(kA, kB);
    putActive(dataOf("a"), accountScopeKey(kA));
    waitRethrow(prefs().setString(kScopeJournalKey, accountScopeKey(kA) + ">" + accountScopeKey(kB)));
    LogCapture logs;
    journals.clear();
    signsIn(c.signingIn, kB);
    EXPECT_TRUE(logs.contains("replaying interrupted account-scope switch"));
    EXPECT_EQ(journals, c.journals);
    EXPECT_EQ(active(), c.activeAfter);
    for (const auto& [who, data] : c.archives) EXPECT_EQ(archived(who), data) << who.toStdString();
    EXPECT_FALSE(prefs().containsKey(kScopeJournalKey));
  }
}

TEST_F(ScopeSwitch, UnknownPreviousOwnerIsolatesWithoutArchiving) {
  putActive(dataOf("x"), "someone-else");
  // The rules already belong to the account signing in.
  waitRethrow(prefs().setString("client_user_rules_scope_owner_v1", accountScopeKey(kA)));
  LogCapture logs;
  signsIn(kA, std::nullopt, true);
  EXPECT_EQ(prefs().getString("client_user_rules_v2"), dataOf("x").rules);
  EXPECT_FALSE(prefs().containsKey("client_internal_network_v1"));
  EXPECT_FALSE(QFile::exists(chainPath_));
  EXPECT_TRUE(logs.contains("unknown source isolation", LogLevel::warning));
  EXPECT_TRUE(logs.contains("matches next scope — retain active data", LogLevel::warning));
  // Nothing was archived under any scope.
  for (const QString& key : prefs().keys()) EXPECT_FALSE(key.contains("." + QString(kUnknownSourceScope)));
  EXPECT_FALSE(QFile::exists(accountScopedFileName(chainPath_, kUnknownSourceScope)));
}

TEST_F(ScopeSwitch, StaleChainArchiveGoesWhenItsScopeHasNoChainAnyMore) {
  const QString archive = accountScopedFileName(chainPath_, accountScopeKey(kA));
  QFile stale(archive);
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.write("old exit");
  stale.close();
  AccountData noChain = dataOf("a");
  noChain.chain.clear();
  putActive(noChain, accountScopeKey(kA));
  QFile::remove(chainPath_);
  signsIn(kB, kA);
  EXPECT_FALSE(QFile::exists(archive));
}

// A service whose move fails is isolated: its owner neutralised, its
// active data gone, its default published; the other services still move.
TEST_F(ScopeSwitch, AFailedServiceMoveIsolatesThatServiceOnly) {
  putActive(dataOf("a"), accountScopeKey(kA));
  // The chain's archive cannot be replaced: a folder stands at its path.
  const QString archive = accountScopedFileName(chainPath_, accountScopeKey(kA));
  ASSERT_TRUE(QDir().mkpath(archive + "/blocker"));
  chainReloads.clear();
  LogCapture logs;
  signsIn(kB, kA);
  EXPECT_TRUE(logs.contains("[ProxyChainService] scope switch failed, isolation-clear fallback", LogLevel::warning));
  EXPECT_EQ(owner("client_chain_proxy_scope_owner_v1"), QString(kSwitchingScope));
  EXPECT_FALSE(QFile::exists(chainPath_));
  EXPECT_FALSE(prefs().containsKey("client_chain_proxy_enabled_v1"));
  EXPECT_EQ(chainReloads, std::vector<bool>{false});
  // The rules and the internal network moved as usual.
  EXPECT_EQ(archived(kA).rules, dataOf("a").rules);
  EXPECT_EQ(archived(kA).network, dataOf("a").network);
  EXPECT_EQ(owner("client_user_rules_scope_owner_v1"), accountScopeKey(kB));
  EXPECT_EQ(owner("client_internal_network_scope_owner_v1"), accountScopeKey(kB));
  QDir(archive).removeRecursively();
}

TEST_F(ScopeSwitch, MalformedJournalFallsBackToTheLastLogin) {
  putActive(dataOf("a"), accountScopeKey(kA));
  waitRethrow(prefs().setString(kScopeJournalKey, "no-separator"));
  LogCapture logs;
  signsIn(kB, kA);
  EXPECT_TRUE(logs.contains("account-scope journal 格式异常", LogLevel::warning));
  EXPECT_EQ(archived(kA), dataOf("a"));
  EXPECT_FALSE(prefs().containsKey(kScopeJournalKey));
}

}  // namespace
}  // namespace quorvex::test
