/*
 * Moves four sets of stored data between one active slot per service and archives named by account
 * scope. switchOn works out the source scope from the journal, the last login or the unknown
 * marker, writes the journal, runs servicesOn and then removes the journal. In servicesOn the
 * services go one after another through switchService, which runs a body and falls back to
 * clearing when it throws. The bodies share one order: plan, archive, mark the owner as switching,
 * drop, restore, write the new owner. That order is what lets an interrupted switch run again
 * without damaging an archive.
 */
#include "account/scope_switch.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <stdexcept>

#include "account/account_scope.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "proxy_chain/proxy_chain_service.h"
#include "secure_storage/storage_paths.h"
#include "settings/account_scoped_keys.h"

namespace quorvex {

namespace {

const QString kJournal = QString::fromLatin1(kScopeJournalKey);
const QString kUnknown = QString::fromLatin1(kUnknownSourceScope);
const QString kSwitching = QString::fromLatin1(kSwitchingScope);

// An owner key names the scope whose data sits in the active slot; "#switching" there means the
// slot is between two owners.
const QString kRulesOwner = QStringLiteral("client_user_rules_scope_owner_v1");
const QString kRules = QStringLiteral("client_user_rules_v2");
const QString kRulesLegacy = QStringLiteral("client_user_rules_v1");
const QString kRulesPaused = QStringLiteral("client_user_rules_paused_v1");
const QString kNetworkOwner = QStringLiteral("client_internal_network_scope_owner_v1");
const QString kNetwork = account_scoped_keys::internalNetworkActive;
const QString kReads = account_scoped_keys::messageReadActive;
const QString kReadsOwner = account_scoped_keys::messageReadOwner;
const QString kChainOwner = QStringLiteral("client_chain_proxy_scope_owner_v1");
const QString kChainEnabled = QStringLiteral("client_chain_proxy_enabled_v1");
const QString kChainPublic = QStringLiteral("client_chain_proxy_public_v1");

QString u8(const char* text) { return QString::fromUtf8(text); }
// Builds the archive key: with scope "a" the rules go under "client_user_rules_v2.a".
QString scoped(const QString& key, const QString& scope) { return key + "." + scope; }
QString quoted(const std::optional<QString>& owner) { return "\"" + owner.value_or(QStringLiteral("null")) + "\""; }

// Turns a store call that reports false into an exception, so a body stops at the step that
// failed; active data is not dropped after an archive write that did not succeed.
void must(bool done, const char* operation, const QString& key) {
  if (!done) throw std::runtime_error(QStringLiteral("state error: %1(%2) was not done").arg(operation, key).toStdString());
}

// Treats an empty string like a missing one, so value_or moves on to the next source.
std::optional<QString> nonEmpty(const std::optional<QString>& v) {
  if (v && !v->isEmpty()) return v;
  return std::nullopt;
}

// The top-level kind must match too: an object stored where wantArray is true gives the fallback,
// as missing or broken text does.
Json parseOr(const std::optional<QString>& text, Json fallback, bool wantArray) {
  if (!text || text->isEmpty()) return fallback;
  try {
    Json j = Json::parse(text->toStdString());
    if (wantArray ? j.is_array() : j.is_object()) return j;
  } catch (...) {
    // Unreadable stored text counts as none.
  }
  return fallback;
}

// A rule without a numeric "order" counts as 0, and equal orders keep their stored sequence:
// orders 2, none, 1 come out as none, 1, 2.
Json sortedRules(Json rules) {
  std::vector<Json> list(rules.begin(), rules.end());
  auto orderOf = [](const Json& r) -> qint64 {
    if (r.is_object() && r.contains("order") && r["order"].is_number()) return r["order"].get<qint64>();
    return 0;
  };
  std::stable_sort(list.begin(), list.end(), [&](const Json& a, const Json& b) { return orderOf(a) < orderOf(b); });
  return Json(list);
}

// A missing file counts as removed; a delete that fails throws, so false is never returned.
bool removeIfExists(const QString& path) {
  if (!QFile::exists(path)) return true;
  if (!QFile::remove(path)) throw std::runtime_error(("cannot delete " + path).toStdString());
  return true;
}

// QFile::copy refuses to overwrite, so an existing target has to go first.
void copyOver(const QString& from, const QString& to) {
  removeIfExists(to);
  if (!QFile::copy(from, to)) throw std::runtime_error(("cannot copy to " + to).toStdString());
}

}  // namespace

// Used in three places: archived for an account with nothing stored, published when the stored
// text is unreadable, and published after a failed switch.
Json defaultInternalNetworkConfig() {
  return Json{{"domainSuffixes", Json::array()}, {"cidrs", Json::array()}, {"useSystemDns", true}};
}

// Tasks hold this through a shared_ptr copy, so it outlives the AccountScopeSwitch while a switch
// is running. The context is a plain pointer and must outlive those tasks.
struct AccountScopeSwitch::Core {
  AppContext* context = nullptr;
  ScopeSwitchPorts ports;
  PreferencesStore& prefs() { return context->service<PreferencesStore>(); }
};

namespace {

using CorePtr = std::shared_ptr<AccountScopeSwitch::Core>;

// Key and value are taken by value because the coroutine still needs them after it suspends, when
// the caller's temporaries may be gone.
QCoro::Task<> setText(CorePtr core, QString key, QString value) {
  auto write = core->prefs().setString(key, value);
  must(co_await std::move(write), "setString", key);
}

QCoro::Task<> setFlag(CorePtr core, QString key, bool value) {
  auto write = core->prefs().setBool(key, value);
  must(co_await std::move(write), "setBool", key);
}

// A missing key is already the wanted state, so a repeated switch passes over what an earlier run
// dropped.
QCoro::Task<> drop(CorePtr core, QString key) {
  if (!core->prefs().containsKey(key)) co_return;
  auto remove = core->prefs().remove(key);
  must(co_await std::move(remove), "remove", key);
}

// retain leaves the slot as it is; skipArchive clears it without saving; archive saves it under
// the source scope first. The last two then restore the target's archive.
enum class Plan { retain, skipArchive, archive };

// Switching "a" to "b", an owner of "a" or no owner archives. An owner of "#switching" or "b"
// skips, because the slot may be half cleared or hold b's data and would overwrite a's good
// archive. From the unknown source, owner "b" retains and anything else skips.
Plan planFor(const QString& tag, const QString& from, const QString& to, const std::optional<QString>& owner) {
  const bool fromKnown = from != kUnknown;
  if (!fromKnown && owner == to) {
    appLog(tag + "unknown source; active owner " + quoted(owner) + " matches next scope — retain active data",
           LogLevel::warning);
    return Plan::retain;
  }
  if (!fromKnown || (owner && *owner != from)) {
    appLog(tag + "active owner " + quoted(owner) + " != previous scope — skip archive (" +
               (fromKnown ? "interrupted switch retry" : "unknown source isolation") + ")",
           LogLevel::warning);
    return Plan::skipArchive;
  }
  return Plan::archive;
}

void beginServiceSwitch(const CorePtr& core, const QString& service) {
  if (core->ports.advanceLoadGeneration) core->ports.advanceLoadGeneration(service);
}

void publishRules(const CorePtr& core) {
  if (!core->ports.publishUserRules) return;
  auto& p = core->prefs();
  core->ports.publishUserRules(sortedRules(parseOr(p.getString(kRules), Json::array(), true)),
                               p.getBool(kRulesPaused).value_or(false));
}

QCoro::Task<> userRulesBody(CorePtr core, QString to, QString from) {
  const QString tag = QStringLiteral("[UserRuleService] ");
  auto& p = core->prefs();
  const Plan plan = planFor(tag, from, to, p.getString(kRulesOwner));
  if (plan != Plan::retain) {
    if (plan == Plan::archive) {
      // Older rules are archived under the current key, and "[]" is written when neither key holds
      // text, so an earlier archive of this scope cannot survive as its latest state.
      const QString rules = nonEmpty(p.getString(kRules)).value_or(nonEmpty(p.getString(kRulesLegacy)).value_or("[]"));
      {
        auto step = setText(core, scoped(kRules, from), rules);
        co_await std::move(step);
      }
      {
        auto step = setFlag(core, scoped(kRulesPaused, from), p.getBool(kRulesPaused).value_or(false));
        co_await std::move(step);
      }
    }
    {
      // Must come after the archive and before the first drop. If the run stops between here and
      // the final owner write, the retry sees an owner that is not the source and leaves the
      // archive alone.
      auto step = setText(core, kRulesOwner, kSwitching);
      co_await std::move(step);
    }
    {
      auto step = drop(core, kRules);
      co_await std::move(step);
    }
    {
      auto step = drop(core, kRulesLegacy);
      co_await std::move(step);
    }
    {
      auto step = drop(core, kRulesPaused);
      co_await std::move(step);
    }
    // The archive is copied, not moved, so a retry can restore it again.
    if (const auto archived = nonEmpty(p.getString(scoped(kRules, to)))) {
      auto step = setText(core, kRules, *archived);
      co_await std::move(step);
    }
    if (const auto paused = p.getBool(scoped(kRulesPaused, to))) {
      auto step = setFlag(core, kRulesPaused, *paused);
      co_await std::move(step);
    }
    {
      // Written last: the new scope owns the slot only once its data is complete.
      auto step = setText(core, kRulesOwner, to);
      co_await std::move(step);
    }
  }
  // Runs for retain as well, since the service still needs the rules that stayed in place.
  publishRules(core);
}

// One service's switch: its body, else the isolation fallback: the owner
// is neutralised, the active data dropped, and the service's default
// published, so nothing of the previous account stays live.
struct ServiceSwitch {
  QString service;
  QString ownerKey;
  std::function<QCoro::Task<>()> body;
  std::function<QCoro::Task<>()> dropActive;
  std::function<void()> publishDefault;
};

// Failures of the body end here, so servicesOn can go on to the next service.
QCoro::Task<> switchService(CorePtr core, ServiceSwitch s) {
  // Comes before the body, so that a load already running is outdated before the stored data
  // starts to change.
  beginServiceSwitch(core, s.service);
  const QString tag = "[" + s.service + "] ";
  // The text is carried out of the handler because C++ does not allow co_await inside a catch
  // block, and the fallback has to await.
  std::optional<QString> failure;
  try {
    auto step = s.body();
    co_await std::move(step);
  } catch (...) {
    failure = describeException(std::current_exception());
  }
  if (!failure) co_return;
  appLog(tag + "scope switch failed, isolation-clear fallback: " + *failure, LogLevel::warning);
  try {
    // With this owner a later switch from a known scope skips the archive, so leftovers are not
    // saved under the wrong account.
    auto step = setText(core, s.ownerKey, kSwitching);
    co_await std::move(step);
  } catch (...) {
    appLog(tag + "owner neutralize failed: " + describeException(std::current_exception()), LogLevel::warning);
  }
  try {
    auto step = s.dropActive();
    co_await std::move(step);
  } catch (...) {
    // Not logged: the owner is neutralised, so what stays is never read
    // as this account's, and the default below is what the service shows.
  }
  // Unset for the message read marks, which have nothing to publish.
  if (s.publishDefault) s.publishDefault();
}

QCoro::Task<> dropKeys(CorePtr core, QStringList keys) {
  for (const QString& key : keys) {
    auto step = drop(core, key);
    co_await std::move(step);
  }
}

QCoro::Task<> userRulesSwitch(CorePtr core, QString to, QString from) {
  ServiceSwitch s;
  s.service = QStringLiteral("UserRuleService");
  s.ownerKey = kRulesOwner;
  // The lambda is not a coroutine itself; it hands copies of its captures to one, so the running
  // task does not depend on the lambda.
  s.body = [core, to, from] { return userRulesBody(core, to, from); };
  s.dropActive = [core] { return dropKeys(core, {kRules, kRulesLegacy, kRulesPaused}); };
  s.publishDefault = [core] {
    if (core->ports.publishUserRules) core->ports.publishUserRules(Json::array(), false);
  };
  auto step = switchService(core, std::move(s));
  co_await std::move(step);
}

// Same order of steps as the rules, with a single data key.
QCoro::Task<> networkBody(CorePtr core, QString to, QString from) {
  const QString tag = QStringLiteral("[InternalNetworkService] ");
  auto& p = core->prefs();
  const Plan plan = planFor(tag, from, to, p.getString(kNetworkOwner));
  if (plan != Plan::retain) {
    if (plan == Plan::archive) {
      // With nothing stored, the default configuration is archived as text, so the scope gets that
      // back later and not an older archive.
      const QString active = nonEmpty(p.getString(kNetwork))
                                 .value_or(QString::fromStdString(defaultInternalNetworkConfig().dump()));
      auto step = setText(core, scoped(kNetwork, from), active);
      co_await std::move(step);
    }
    {
      auto step = setText(core, kNetworkOwner, kSwitching);
      co_await std::move(step);
    }
    {
      auto step = drop(core, kNetwork);
      co_await std::move(step);
    }
    if (const auto archived = nonEmpty(p.getString(scoped(kNetwork, to)))) {
      auto step = setText(core, kNetwork, *archived);
      co_await std::move(step);
    }
    {
      auto step = setText(core, kNetworkOwner, to);
      co_await std::move(step);
    }
  }
  // Reached for retain too. The value is read back from the store, so what is published is what
  // the slot now holds.
  if (core->ports.publishInternalNetwork)
    core->ports.publishInternalNetwork(parseOr(p.getString(kNetwork), defaultInternalNetworkConfig(), false));
}

QCoro::Task<> networkSwitch(CorePtr core, QString to, QString from) {
  ServiceSwitch s;
  s.service = QStringLiteral("InternalNetworkService");
  s.ownerKey = kNetworkOwner;
  s.body = [core, to, from] { return networkBody(core, to, from); };
  s.dropActive = [core] { return dropKeys(core, {kNetwork}); };
  s.publishDefault = [core] {
    if (core->ports.publishInternalNetwork) core->ports.publishInternalNetwork(defaultInternalNetworkConfig());
  };
  auto step = switchService(core, std::move(s));
  co_await std::move(step);
}

QCoro::Task<> setList(CorePtr core, QString key, QStringList value) {
  auto write = core->prefs().setStringList(key, value);
  must(co_await std::move(write), "setStringList", key);
}

// The message read marks: stored while signed in and read again at each
// start of the message handling, so nothing is published here.
QCoro::Task<> messageReadsBody(CorePtr core, QString to, QString from) {
  const QString tag = QStringLiteral("[AppMessageCoordinator] ");
  auto& p = core->prefs();
  const Plan plan = planFor(tag, from, to, p.getString(kReadsOwner));
  if (plan == Plan::retain) co_return;
  if (plan == Plan::archive) {
    // A missing list is archived as an empty one, replacing an older archive of that scope.
    auto step = setList(core, scoped(kReads, from), p.getStringList(kReads).value_or(QStringList()));
    co_await std::move(step);
  }
  {
    auto step = setText(core, kReadsOwner, kSwitching);
    co_await std::move(step);
  }
  {
    auto step = drop(core, kReads);
    co_await std::move(step);
  }
  // Tests for presence, not content, so an archived empty list is restored as an empty list.
  if (const auto archived = p.getStringList(scoped(kReads, to))) {
    auto step = setList(core, kReads, *archived);
    co_await std::move(step);
  }
  {
    auto step = setText(core, kReadsOwner, to);
    co_await std::move(step);
  }
}

QCoro::Task<> messageReadsSwitch(CorePtr core, QString to, QString from) {
  ServiceSwitch s;
  s.service = QStringLiteral("AppMessageCoordinator");
  s.ownerKey = kReadsOwner;
  s.body = [core, to, from] { return messageReadsBody(core, to, from); };
  s.dropActive = [core] { return dropKeys(core, {kReads}); };
  auto step = switchService(core, std::move(s));
  co_await std::move(step);
}

QCoro::Task<QString> chainPath(CorePtr core) {
  // A copy: co_return would move out of the port's value.
  if (core->ports.chainExitPath) co_return QString(*core->ports.chainExitPath);
  // The proxy-chain service's file, so the switch moves what it reads.
  auto locating = core->context->service<ProxyChainService>().chainFilePath();
  co_return co_await std::move(locating);
}

QCoro::Task<> chainBody(CorePtr core, QString current, QString to, QString from) {
  const QString tag = QStringLiteral("[ProxyChainService] ");
  auto& p = core->prefs();
  auto locate = chainPath(core);
  const QString active = co_await std::move(locate);
  // A save that passed its account check before the switch ends in the
  // leaving account's file, which is archived below only after it.
  auto settling = core->context->service<ProxyChainService>().settled();
  co_await std::move(settling);
  // The owner is read only after the wait above, so the plan rests on the state in which the files
  // are moved.
  const Plan plan = planFor(tag, from, to, p.getString(kChainOwner));
  if (plan == Plan::retain) {
    // A replay may aim at another account than the one signing in. For journal "#unknown-source>b"
    // with c signing in and b owning the slot, this passes false, and the following switch from b
    // to c moves the file. With b signing in it passes true.
    if (core->ports.publishProxyChain) core->ports.publishProxyChain(to == current);
    co_return;
  }
  if (plan == Plan::archive) {
    const QString archive = accountScopedFileName(active, from);
    // The backup stands in when the active file is missing. With neither, the old archive is
    // deleted, or an exit node the account no longer has would come back at its next sign-in.
    if (QFile::exists(active))
      copyOver(active, archive);
    else if (QFile::exists(active + ".bak"))
      copyOver(active + ".bak", archive);
    else
      removeIfExists(archive);
    {
      auto step = setFlag(core, scoped(kChainEnabled, from), p.getBool(kChainEnabled).value_or(false));
      co_await std::move(step);
    }
  }
  {
    // From here a retry no longer archives, which matters because the files below are about to
    // disappear and an absent file would delete the archive.
    auto step = setText(core, kChainOwner, kSwitching);
    co_await std::move(step);
  }
  removeIfExists(active);
  removeIfExists(active + ".tmp");
  // A backup left behind would be taken for the new account's data by a later switch, which
  // archives it when the active file is missing.
  removeIfExists(active + ".bak");
  {
    auto step = drop(core, kChainEnabled);
    co_await std::move(step);
  }
  {
    // Dropped without an archive; the restore below does not bring it back either.
    auto step = drop(core, kChainPublic);
    co_await std::move(step);
  }
  const QString restore = accountScopedFileName(active, to);
  // Copying keeps the archive in place for a repeated run.
  if (QFile::exists(restore)) copyOver(restore, active);
  if (const auto enabled = p.getBool(scoped(kChainEnabled, to))) {
    auto step = setFlag(core, kChainEnabled, *enabled);
    co_await std::move(step);
  }
  {
    auto step = setText(core, kChainOwner, to);
    co_await std::move(step);
  }
  // After a move the port is told not to reload, whether or not a file was restored; only the
  // retain branch can pass true.
  if (core->ports.publishProxyChain) core->ports.publishProxyChain(false);
}

// The chain's own wipe when the service offers one; its incomplete or
// failed clean-up is said in the log, since the exit node may stay on disk.
QCoro::Task<> wipeChain(CorePtr core) {
  try {
    bool complete = false;
    if (core->ports.wipeProxyChain) {
      auto wipe = core->ports.wipeProxyChain();
      complete = co_await std::move(wipe);
    } else {
      auto locate = chainPath(core);
      const QString active = co_await std::move(locate);
      // QFile::remove also returns false for a missing file, so the second test counts absence as
      // complete. The side files do not affect the result.
      complete = QFile::remove(active) || !QFile::exists(active);
      QFile::remove(active + ".tmp");
      QFile::remove(active + ".bak");
      auto step = dropKeys(core, {kChainEnabled, kChainPublic});
      co_await std::move(step);
    }
    if (!complete)
      appLog(u8("[ProxyChainService] 账号切换清理未完全成功,上一账号的出口配置可能仍在盘上(详见上方日志)"),
             LogLevel::warning);
  } catch (...) {
    appLog(u8("[ProxyChainService] 账号切换清理异常: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<> chainSwitch(CorePtr core, QString current, QString to, QString from) {
  ServiceSwitch s;
  s.service = QStringLiteral("ProxyChainService");
  s.ownerKey = kChainOwner;
  s.body = [core, current, to, from] { return chainBody(core, current, to, from); };
  s.dropActive = [core] { return wipeChain(core); };
  s.publishDefault = [core] {
    if (core->ports.publishProxyChain) core->ports.publishProxyChain(false);
  };
  auto step = switchService(core, std::move(s));
  co_await std::move(step);
}

// current is the scope signing in; it differs from to when a journal is replayed for another
// account. Only the chain needs it.
QCoro::Task<> servicesOn(CorePtr core, QString from, QString to, QString current) {
  {
    auto step = userRulesSwitch(core, to, from);
    co_await std::move(step);
  }
  {
    auto step = chainSwitch(core, current, to, from);
    co_await std::move(step);
  }
  {
    auto step = networkSwitch(core, to, from);
    co_await std::move(step);
  }
  {
    auto step = messageReadsSwitch(core, to, from);
    co_await std::move(step);
  }
}

// A failure is logged and not passed on, since the data has already been moved by then. tag only
// tells the two callers apart in the log.
QCoro::Task<> removeJournal(CorePtr core, QString tag) {
  try {
    {
      auto step = drop(core, kJournal);
      co_await std::move(step);
    }
  } catch (...) {
    appLog(u8("[auth] account-scope journal 删除失败(") + tag +
               u8("),磁盘恢复记录可能残留,重启后可能隔离空载并在再次登录时回放: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

// With journal "a>b" and c signing in, a to b is replayed first, then b to c runs under a journal
// of its own. With b signing in, the replay is enough and the journal is removed. With no journal,
// no earlier login and a known owner, no service is touched.
QCoro::Task<> switchOn(CorePtr core, QString email, std::optional<QString> lastLoginEmail, bool ownerUnknown) {
  try {
    auto& p = core->prefs();
    if (!p.isOpen()) {
      auto open = p.open();
      co_await std::move(open);
    }
    const QString to = accountScopeKey(email);
    const bool journalPresent = p.containsKey(kJournal);
    std::optional<QString> previous;
    bool replayed = false;
    if (journalPresent) {
      const auto text = p.getString(kJournal);
      const QStringList parts = text ? text->split('>') : QStringList();
      // Exactly two non-empty parts are accepted: "a>" and "a>b>c" are both refused, and the last
      // login then decides the source.
      if (parts.size() == 2 && !parts[0].isEmpty() && !parts[1].isEmpty()) {
        appLog(QStringLiteral("[auth] replaying interrupted account-scope switch (%1 -> %2)").arg(parts[0], parts[1]));
        {
          auto step = servicesOn(core, parts[0], parts[1], to);
          co_await std::move(step);
        }
        // After the replay the slots belong to the journal's target, so that scope is the source
        // of what follows, whatever the last login says.
        previous = parts[1];
        replayed = true;
      } else {
        appLog(u8("[auth] account-scope journal 格式异常,按上次登录归属继续: ") + text.value_or("null"),
               LogLevel::warning);
      }
    }
    if (ownerUnknown)
      appLog(u8("[auth] client_last_login_email 归属不明: ") +
                 (replayed ? u8("按有效 journal 的回放目标继续")
                           : u8("按未知来源切换;各服务保留 owner 已证实属于当前账号的活动槽,其余隔离且不归档")),
             LogLevel::warning);
    // The unknown marker wins over a last-login address, so data whose owner is in doubt is not
    // archived under that address.
    if (!replayed) {
      if (ownerUnknown)
        previous = kUnknown;
      else if (lastLoginEmail && !lastLoginEmail->trimmed().isEmpty())
        previous = accountScopeKey(*lastLoginEmail);
    }
    if (previous && *previous != to) {
      try {
        {
          // Written before a service changes anything. It replaces a replayed journal, whose work
          // is done, so a later replay starts from the new pair.
          auto step = setText(core, kJournal, *previous + ">" + to);
          co_await std::move(step);
        }
      } catch (...) {
        appLog(u8("[auth] account-scope journal 写失败,本次切换没有可靠的崩溃恢复记录,仍继续切换: ") +
                   describeException(std::current_exception()),
               LogLevel::warning);
      }
      {
        auto step = servicesOn(core, *previous, to, to);
        co_await std::move(step);
      }
      {
        // Only after servicesOn returns; removed earlier, an interruption would leave services on
        // different scopes with no record to resume from.
        auto step = removeJournal(core, QStringLiteral("switch"));
        co_await std::move(step);
      }
      co_return;
    }
    if (journalPresent) {
      // Reached when the source already equals the signing-in scope or no source is known. It
      // clears a replayed journal as well as a malformed one, which would otherwise be read again
      // at each sign-in.
      auto step = removeJournal(core, QStringLiteral("replay"));
      co_await std::move(step);
    }
  } catch (...) {
    appLog("[auth] account-scope switch failed (login continues): " + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

}  // namespace

AccountScopeSwitch::AccountScopeSwitch(AppContext& context, ScopeSwitchPorts ports) : core_(std::make_shared<Core>()) {
  core_->context = &context;
  core_->ports = std::move(ports);
}

AccountScopeSwitch::~AccountScopeSwitch() = default;

QCoro::Task<> AccountScopeSwitch::switchAccountScope(QString email, std::optional<QString> lastLoginEmail,
                                                    bool ownerUnknown) {
  // Passing core_ by value gives the task its own share of the state.
  return switchOn(core_, std::move(email), std::move(lastLoginEmail), ownerUnknown);
}

// Runs the services directly: it neither opens the store nor writes a journal, so an interrupted
// run leaves nothing to replay.
QCoro::Task<> AccountScopeSwitch::switchServiceScopes(QString from, QString to, QString current) {
  return servicesOn(core_, std::move(from), std::move(to), std::move(current));
}

}  // namespace quorvex
