/*
 * Wipes the local state that belongs to an account, one step after another: profiles and scoped
 * stores, the chained exit node, user rules, internal-network settings and the stored update
 * state. Each step catches and logs its own exceptions, so a failing step does not keep the later
 * ones from running. Stored data goes first and the published in-memory values are emptied after
 * it. The report carries only the profile count, the file failures and whether the update state is
 * gone; trouble elsewhere shows in the log alone.
 */
#include "diagnostics/rescue/local_account_cleaner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "account/account_purge.h"
#include "config_build/config_value.h"
#include "database/app_database.h"
#include "foundation/app_context.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "profiles/profile_store_ops.h"
#include "profiles/user_rule_service.h"
#include "proxy_chain/internal_network_service.h"
#include "proxy_chain/proxy_chain_service.h"
#include "secure_storage/account/account_keys.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "settings/account_scoped_keys.h"
#include "state/state_container.h"

namespace quorvex {

namespace {

const QString kTag = QStringLiteral("[local-account-cleaner] ");

void warn(const QString& text) { appLog(kTag + text, LogLevel::warning); }

// A folder inside the profiles folder, recursively; a link there is removed
// as a link, never followed.
void removeTreeNoFollow(const QString& path) {
  // Throws at the first entry it cannot remove; what was deleted before that stays deleted. A path
  // that does not exist is no error.
  const QFileInfo info(path);
  // Must come before the exists() test, which follows links: a link to a missing target would
  // count as absent and stay behind.
  if (info.isSymLink() || info.isFile()) {
    if (!QFile::remove(path)) throw std::runtime_error("cannot remove " + path.toStdString());
    return;
  }
  if (!info.exists()) return;
  QDir dir(path);
  // Hidden and System entries have to be listed too, System being what makes Qt report links with
  // missing targets. An entry left out here would make the rmdir below fail, as it removes only
  // empty folders.
  for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    removeTreeNoFollow(entry.filePath());
  if (!QDir().rmdir(path)) throw std::runtime_error("cannot remove " + path.toStdString());
}

// Filled in while the profiles step runs, so clear() can report how far it got even when the step
// throws.
struct ProfileStage {
  // Profiles found at the start, not profiles deleted.
  int count = 0;
  // Counts failed deletions, up to three per profile. Of four profiles, one whose .bin file and
  // providers folder both resist gives count 4 and failures 2.
  int failures = 0;
};

// Deletes each profile's files before the database rows, because the rows supply the ids that lead
// to the files. A file that cannot be deleted is counted and logged, and the rows are cleared all
// the same. An exception from the database or the folder lookup ends the step, and the published
// state then stays as it was.
QCoro::Task<> clearProfiles(AppContext* context, StateContainer* state, ProfileStage* out) {
  AppDatabase& db = context->service<AppDatabase>();
  const QList<Profile> profiles = co_await db.profilesAccessor().profilesInOrder();
  out->count = int(profiles.size());
  const QString folder = co_await profilesFolderPath();
  for (const Profile& profile : profiles) {
    const qint64 id = profile.id;
    try {
      co_await context->service<SecureProfileStore>().deleteProfileFiles(id);
    } catch (...) {
      ++out->failures;
      warn(QStringLiteral(".bin delete failed (id=%1): %2").arg(id).arg(describeException(std::current_exception())));
    }
    const QString yaml = legacyYamlPath(folder, id);
    // The link test catches a link whose target is gone, for which exists() is false. A missing
    // yaml is not a failure.
    if (QFileInfo(yaml).exists() || QFileInfo(yaml).isSymLink()) {
      if (!QFile::remove(yaml)) {
        ++out->failures;
        warn(QStringLiteral("legacy yaml delete failed (id=%1, path=%2): cannot remove").arg(id).arg(yaml));
      }
    }
    const QString providers = profileProvidersPath(folder, id);
    try {
      removeTreeNoFollow(providers);
    } catch (...) {
      ++out->failures;
      warn(QStringLiteral("providers dir delete failed (id=%1, path=%2): %3")
               .arg(id)
               .arg(providers, describeException(std::current_exception())));
    }
  }
  auto replacing = db.profilesAccessor().replaceAllProfiles(QList<Profile>{});
  co_await std::move(replacing);
  // Null when no state port is given; then only the disk and the database are cleared.
  if (state) {
    state->profilesProvider.set({});
    state->currentProfileIdProvider.set(std::nullopt);
  }
  appLog(kTag + QStringLiteral("profiles + selected id cleared (count=%1, file_failures=%2, purgeRuntimeLogs=false)")
                    .arg(out->count)
                    .arg(out->failures));
}

// Logs the failure under this cleaner's tag and rethrows it, so the purge that called it learns of
// it too. The shared pointer, taken by value, keeps the counters alive while clearProfiles()
// writes to them through a plain pointer.
QCoro::Task<> clearProfilesLogged(AppContext* context, StateContainer* state, std::shared_ptr<ProfileStage> out) {
  try {
    co_await clearProfiles(context, state, out.get());
  } catch (...) {
    warn(QStringLiteral("profiles step failed: ") + describeException(std::current_exception()));
    throw;
  }
}

}  // namespace

LocalAccountStateCleaner::LocalAccountStateCleaner(AppContext& context, LocalAccountCleanerPorts ports)
    : context_(&context), ports_(std::move(ports)) {}

QCoro::Task<LocalAccountCleanerReport> LocalAccountStateCleaner::clear() {
  // The run works on local copies from here on and does not read the members again after a wait.
  // The lookups before the first try block are not guarded: an exception there reaches the caller.
  AppContext* context = context_;
  const LocalAccountCleanerPorts ports = ports_;
  LocalAccountCleanerReport report;
  StateContainer* state = ports.state ? ports.state() : nullptr;
  PreferencesStore* prefs = &context->service<PreferencesStore>();

  // The profiles, the scoped archives and the traffic samples.
  auto profiles = std::make_shared<ProfileStage>();
  AccountPurgePorts purge;
  // The purge decides when this runs. The counters are shared with the callback, so they can be
  // read below after the purge has ended.
  purge.clearProfiles = [context, state, profiles] { return clearProfilesLogged(context, state, profiles); };
  purge.purgeTrafficSamples = ports.purgeTrafficSamples;
  purge.chainExitPath = ports.chainExitPath;
  try {
    co_await purgeAccountScopedStores(context, std::move(purge));
  } catch (...) {
    warn(QStringLiteral("scoped-archive step failed: ") + describeException(std::current_exception()));
  }
  // Read after a failed purge as well, so the numbers may be partial; both are 0 if the profiles
  // step was never reached.
  report.profiles = profiles->count;
  report.fileFailures = profiles->failures;

  // The chained exit node of the account.
  try {
    if (!co_await context->service<ProxyChainService>().clear())
      appLog(QStringLiteral("[ProxyChainService] 账号切换清理未完全成功,上一账号的出口配置可能仍在盘上(详见上方日志)"),
             LogLevel::warning);
  } catch (...) {
    appLog(QStringLiteral("[ProxyChainService] 账号切换清理异常: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }

  // The user's rules: stored keys, then an empty published list.
  try {
    for (const char* key : {"client_user_rules_v2", "client_user_rules_v1", "client_user_rules_paused_v1"})
    {
      auto removing = prefs->remove(QString::fromLatin1(key));
      if (!co_await std::move(removing)) break;
    }
    // Reached only if no removal threw. After an exception, neither the generation nor the
    // published rules change.
    context->service<UserRuleService>().advanceAccountGeneration();
    context->service<UserRuleService>().publishFromScopeSwitch(std::vector<UserRule>{}, false);
  } catch (...) {
    warn(QStringLiteral("user-rules step failed: ") + describeException(std::current_exception()));
  }

  // The internal-network settings: the stored key, then the defaults.
  try {
    auto removing = prefs->remove(account_scoped_keys::internalNetworkActive);
    co_await std::move(removing);
    // The published settings are replaced only after the stored key's removal has been awaited,
    // and an exception there leaves them as they are.
    InternalNetworkService& network = context->service<InternalNetworkService>();
    network.advanceGeneration();
    network.publishFromScopeSwitch(ConfigValue::object());
  } catch (...) {
    warn(QStringLiteral("internal-network step failed: ") + describeException(std::current_exception()));
  }

  try {
    // The called function turns its own storage errors into false, so an incomplete clean-up
    // normally arrives as a result and not as an exception.
    report.updateStateCleared = co_await clearUpdateStateForReset(context);
    if (report.updateStateCleared)
      appLog(kTag + QStringLiteral("update-state cluster cleared (purgeRuntimeLogs=false)"));
    else
      warn(QStringLiteral("update-state cluster clear INCOMPLETE (some keys still present; user may re-run the reset)"));
  } catch (...) {
    warn(QStringLiteral("update-state step failed: ") + describeException(std::current_exception()));
  }
  co_return report;
}

// True requires both that every remove reported success and that no key is present afterwards. If
// one remove reports failure but its key is gone, the answer is still false, and the log then
// names no keys.
QCoro::Task<bool> clearUpdateStateForReset(AppContext* context) {
  using namespace secure_storage_keys;
  const QStringList keys = {QString::fromLatin1(updateRevocationRegistry), QString::fromLatin1(pendingDownloadMeta),
                            QString::fromLatin1(pendingDownloadFailure),
                            QString::fromLatin1(pendingDownloadPausedOffset), QString::fromLatin1(pendingUpdateHint)};
  try {
    PreferencesStore& prefs = context->service<PreferencesStore>();
    // Awaited inside the try block, so a store that fails to open by throwing gives false.
    co_await prefs.open();
    bool removed = true;
    // Goes on after a failed remove, so one stubborn key does not keep the others in place.
    for (const QString& key : keys)
      if (!co_await prefs.remove(key)) removed = false;
    QStringList left;
    // Checked in a second pass, once all removals have been tried, so that the log can name every
    // key still there.
    for (const QString& key : keys)
      if (prefs.containsKey(key)) left << key;
    if (removed && left.isEmpty()) co_return true;
    appLog(QStringLiteral("[secure-storage] clearUpdateStateForReset: ") +
               (removed ? QString() : QStringLiteral("a remove reported failure (disk flush?); ")) +
               QStringLiteral("keys still present after remove: ") + left.join(QStringLiteral(", ")),
           LogLevel::warning);
    co_return false;
  } catch (...) {
    appLog(QStringLiteral("[secure-storage] clearUpdateStateForReset failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
}

}  // namespace quorvex
