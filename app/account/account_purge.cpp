/*
 * Erases one account's local leftovers, and clears the chained exit at sign-out.
 * purgeAccountScopedStores runs six steps in sequence, each in its own try block, so a step that
 * throws is named in the report and the following ones still run. Profiles and traffic samples go
 * through ports the caller supplies, while archived exit files and preference keys are removed
 * through helpers that throw on an incomplete delete. wipeChainedExit stands apart: it works on
 * the chain service and one optional scope, and returns no report.
 */
#include "account/account_purge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <stdexcept>

#include "account/account_scope.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "proxy_chain/proxy_chain_service.h"
#include "settings/account_scoped_keys.h"

namespace quorvex {

namespace {

const QString kTag = QStringLiteral("[local-account-cleaner] ");

// Turns a delete that answers false into an exception, which the calling step's catch block
// records under that step's name.
QCoro::Task<> deleteFamily(PreferencesStore* prefs, std::function<bool(const QString&)> family, QString owner) {
  auto remove = deleteScopedPreferenceKeys(prefs, std::move(family), owner);
  if (!co_await std::move(remove)) throw std::runtime_error(("not every key was removed (" + owner + ")").toStdString());
}

QCoro::Task<QString> chainPath(AppContext* context, std::optional<QString> given) {
  if (given) co_return QString(*given);
  auto locating = context->service<ProxyChainService>().chainFilePath();
  co_return co_await std::move(locating);
}

// "chain_exit_v1.<32 hex>.bin" beside the active file, with its backup, its
// unfinished write and the sealed copies a read set aside: each holds the
// account's exit credentials.
void deleteChainArchives(const QString& active) {
  const QFileInfo info(active);
  // The pattern demands 32 lowercase hex digits before the extension, so plain "chain_exit_v1.bin"
  // does not match, while a name with the digits and ".bin.bak" or ".bin.tmp.undecryptable-3"
  // does.
  static const QRegularExpression archive(QStringLiteral(
      "^chain_exit_v1\\.[0-9a-f]{32}\\.bin(\\.bak|\\.tmp)?(\\.undecryptable-[0-9]+)?$"));
  QDir dir = info.dir();
  // A failed delete is remembered and thrown after the loop, so one locked file does not keep the
  // other archives on disk.
  bool failed = false;
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
    if (archive.match(name).hasMatch() && !dir.remove(name)) failed = true;
  if (failed) throw std::runtime_error("an archived exit file could not be deleted");
}

}  // namespace

QCoro::Task<AccountPurgeReport> purgeAccountScopedStores(AppContext* context, AccountPurgePorts ports) {
  AccountPurgeReport report;
  auto fail = [&](const QString& step, const QString& why) {
    report.failedSteps.append(step);
    appLog(kTag + step + " failed (continue): " + why, LogLevel::warning);
  };
  try {
    // An unwired port counts as a failed step, because skipping it quietly would let complete()
    // answer true with the profiles untouched.
    if (!ports.clearProfiles) throw std::logic_error("profiles port is not wired");
    auto clear = ports.clearProfiles();
    co_await std::move(clear);
  } catch (...) {
    fail(QStringLiteral("profiles"), describeException(std::current_exception()));
  }
  auto* prefs = &context->service<PreferencesStore>();
  try {
    auto chainLocate = chainPath(context, ports.chainExitPath);
    const QString active = co_await std::move(chainLocate);
    deleteChainArchives(active);
    auto chain = deleteFamily(prefs, isChainProxyArchiveKey, account_scoped_keys::chainProxyOwner);
    co_await std::move(chain);
  } catch (...) {
    fail(QStringLiteral("chain-proxy archives"), describeException(std::current_exception()));
  }
  try {
    auto rules = deleteFamily(prefs, isUserRulesArchiveKey, account_scoped_keys::userRulesOwner);
    co_await std::move(rules);
  } catch (...) {
    fail(QStringLiteral("user-rule archives"), describeException(std::current_exception()));
  }
  try {
    auto network = deleteFamily(prefs, isInternalNetworkArchiveKey, account_scoped_keys::internalNetworkOwner);
    co_await std::move(network);
  } catch (...) {
    fail(QStringLiteral("internal-network archives"), describeException(std::current_exception()));
  }
  try {
    auto reads = deleteFamily(prefs, isMessageReadArchiveKey, account_scoped_keys::messageReadOwner);
    co_await std::move(reads);
  } catch (...) {
    fail(QStringLiteral("message-read archives"), describeException(std::current_exception()));
  }
  try {
    if (!ports.purgeTrafficSamples) throw std::logic_error("traffic-sample port is not wired");
    auto purge = ports.purgeTrafficSamples();
    report.trafficVerified = co_await std::move(purge);
  } catch (...) {
    appLog(kTag + "traffic-sample purge threw: " + describeException(std::current_exception()), LogLevel::warning);
  }
  // trafficVerified starts false, so a false answer, a throw and an unwired port all arrive here
  // and the step is listed once.
  if (!report.trafficVerified) {
    appLog(kTag + "traffic-sample purge unverified (files stay encrypted; 30d sweep remains the fallback)",
           LogLevel::warning);
    report.failedSteps.append(QStringLiteral("traffic samples"));
  }
  co_return report;
}

QCoro::Task<> wipeChainedExit(ProxyChainService* chain, PreferencesStore* prefs, std::optional<QString> scope) {
  auto clearing = chain->clear();
  const bool complete = co_await std::move(clearing);
  if (!complete) appLog(QStringLiteral("[ProxyChainService] sign-out clear left something behind"), LogLevel::warning);
  // Without a scope no archive name or key can be formed; the active exit has already been cleared
  // by then.
  if (!scope) co_return;
  auto locating = chain->chainFilePath();
  const QString active = co_await std::move(locating);
  QFile::remove(accountScopedFileName(active, *scope));
  // The key ends in the scope, so the stored switch of another account stays as it is.
  const QString key = QStringLiteral("client_chain_proxy_enabled_v1.") + *scope;
  if (prefs->containsKey(key)) {
    auto removing = prefs->remove(key);
    co_await std::move(removing);
  }
}

}  // namespace quorvex
