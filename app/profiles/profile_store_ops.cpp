/*
 * Turns the bytes of a profile into a stored file and keeps the profile list in step with its
 * database rows. An update downloads the URL, settles label and usage, then passes the body to the
 * validated write, which goes through a temporary file, the YAML reader and the core before the
 * plaintext copy is replaced. The list operations change the state holder first and the database
 * after it. Where they still need members after a wait, they first check a weak pointer, because
 * the list may have been destroyed meanwhile.
 */
#include "profiles/profile_store_ops.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "config_build/config_transform.h"
#include "foundation/job_heap.h"
#include "config_build/yaml_reader.h"
#include "core/core_calls.h"
#include "core/core_launch.h"
#include "database/app_database.h"
#include "database/db_rows.h"
#include "database/profiles_list.h"
#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/worker.h"
#include "foundation/files/atomic_file.h"
#include "foundation/files/managed_temp.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "profiles/subscription_headers.h"
#include "profiles/subscription_service.h"
#include "secure_storage/vault/core_vault_link.h"
#include "secure_storage/vault/legacy_plaintext.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "state/state_container.h"

namespace quorvex {

// Only the encrypted file counts here: a profile that has just its ".bak" or a plaintext copy
// answers false, while profileConfigFileExists answers true for it.
QCoro::Task<bool> profileBinFileExists(qint64 id) {
  auto locating = profilesFolderPath();
  const QString folder = co_await std::move(locating);
  co_return QFileInfo::exists(profileBinPath(folder, id));
}

// Tests presence only and opens nothing, so a damaged file still counts. The backup name is the
// full encrypted path with ".bak" appended.
QCoro::Task<bool> profileConfigFileExists(qint64 id) {
  auto locating = profilesFolderPath();
  const QString folder = co_await std::move(locating);
  const QString bin = profileBinPath(folder, id);
  co_return QFileInfo::exists(bin) || QFileInfo::exists(bin + QStringLiteral(".bak")) ||
      QFileInfo::exists(legacyYamlPath(folder, id));
}

// Only joins text: folder "/p" and id 7 give "/p/providers/7". Nothing is created or checked on
// disk; deleteProfile hands the result to the core.
QString profileProvidersPath(const QString& profilesFolder, qint64 id) {
  return profilesFolder + QStringLiteral("/providers/") + QString::number(id);
}

// The path is taken by value so that it lives in the coroutine frame until the core has answered.
// A rejected file is a returned text, not an exception; writeValidatedProfileFile turns it into
// one.
QCoro::Task<QString> validateConfigFile(QString path) {
  auto validating = AppContext::current().service<CoreVaultLink>().validateConfigFile(path);
  co_return co_await std::move(validating);
}

ProfileDownloadPorts& profileDownloadPorts() {
  return AppContext::current().service<ProfileDownloadPorts>();
}

// Callers see one error type for ordinary failures: a ProfileDownloadError passes through with its
// kind, and another std::exception is wrapped as kind unknown.
QCoro::Task<UrlResponse> getFileResponseForUrl(QString url) {
  AppContext& context = AppContext::current();
  const ProfileDownloadPorts& ports = context.service<ProfileDownloadPorts>();
  // The port may be unset, and calling an empty std::function throws, hence the test. An unset
  // port, no answer and an empty string all end in the client's own user agent.
  std::optional<QString> agent = ports.globalUserAgent ? ports.globalUserAgent() : std::nullopt;
  if (!agent || agent->isEmpty())
    agent = QString::fromStdString(
        clientUserAgent(applicationVersionNumber().toStdString()));
  try {
    auto getting = context.service<ProfileHttp>().get(url, *agent);
    co_return co_await std::move(getting);
  } catch (const ProfileDownloadError& error) {
    // The URL goes into the log only through redactedUrl, since subscription addresses tend to
    // carry access tokens; keep it that way when changing these messages.
    appLog(QStringLiteral("getFileResponseForUrl error %1 (%2)")
               .arg(error.text(), redactedUrl(url)),
           LogLevel::warning);
    throw;
  } catch (const std::exception& error) {
    appLog(QStringLiteral("getFileResponseForUrl error %1 (%2)")
               .arg(QString::fromUtf8(error.what()), redactedUrl(url)),
           LogLevel::warning);
    throw ProfileDownloadError(ProfileDownloadError::Kind::unknown, QString::fromUtf8(error.what()));
  }
}

namespace {

// Runs `write` as the plaintext writer of the id, or refuses while the
// legacy file of that id is being retired or written by someone else.
struct PlaintextWriterClaim {
  LegacyPlaintextIoCoordinator& coordinator;
  qint64 id;
  // Ends the claim from the destructor, so an exception or an early exit during the write cannot
  // leave the id marked as being written. The struct does not begin the claim itself; the caller
  // does that just before creating it.
  ~PlaintextWriterClaim() { coordinator.endProfileWriter(id); }
};

}  // namespace

// The bytes are moved into the worker's lambda, so the job reads its own data and shares nothing
// with the waiting coroutine.
QCoro::Task<std::optional<QString>> profileTextReadError(QByteArray bytes) {
  auto reading = runOnWorker([bytes = std::move(bytes)]() -> std::optional<QString> {
    // The answer is a QString, which malloc holds, not the job.
    JobHeapScope job;
    // Two kinds of refusal come out of here: text that does not parse gives the reader's message,
    // and text that parses to something other than a map, such as a plain list, gives the
    // localized one. Only YamlError is turned into an answer.
    try {
      const ConfigValue doc = parseYaml(std::string_view(bytes.constData(), size_t(bytes.size())));
      if (!doc.is_object())
        return localizedMessage(QStringLiteral("The profile is not a configuration"), QStringLiteral("profileNotConfig"));
    } catch (const YamlError& e) {
      return QString::fromStdString(e.what());
    }
    return std::nullopt;
  });
  co_return co_await std::move(reading);
}

// Does not touch the profile list or the database; storing the returned profile is up to the
// caller.
QCoro::Task<Profile> writeValidatedProfileFile(Profile profile, QByteArray bytes) {
  AppContext& context = AppContext::current();
  auto naming = newManagedTempPath();
  const QString temp = co_await std::move(naming);
  // A catch handler cannot contain co_await, so the exception is parked here. That way the
  // temporary file is deleted on success and on failure alike, and the error is rethrown
  // afterwards.
  std::exception_ptr failure;
  try {
    // Read by the same bounded reader as the managed subscription before
    // the core sees a byte: an alias bomb or an oversized text is refused
    // here, not expanded by the core.
    auto reading = profileTextReadError(bytes);
    if (const std::optional<QString> refused = co_await std::move(reading))
      throw ProfileFormatException(*refused);
    auto writing = writeManagedTempBounded(temp, bytes);
    co_await std::move(writing);
    // The core reads the temporary copy, so the existing plaintext file stays untouched until the
    // verdict is in.
    auto validating = validateConfigFile(temp);
    const QString verdict = co_await std::move(validating);
    if (!verdict.isEmpty()) throw ProfileFormatException(verdict);
    auto& coordinator = context.service<LegacyPlaintextIoCoordinator>();
    const qint64 id = profile.id;
    // A retirement of this profile's plaintext that is running gets 3 s to end.
    auto waiting = coordinator.waitForHolders(id, std::chrono::seconds(3));
    if (!co_await std::move(waiting))
      throw LegacyPlaintextIoBusyException(QStringLiteral("profile-writer"), id, std::chrono::seconds(3));
    // There is no co_await between this check and beginProfileWriter, so no other coroutine on
    // this thread can claim the id in between. Keep it that way when adding steps.
    if (coordinator.retirementOwed(id) || coordinator.retireInFlight(id) ||
        coordinator.hasReaderClaim(id))
      throw LegacyPlaintextIoBusyException(QStringLiteral("profile-writer"), id,
                                           std::chrono::seconds(3));
    coordinator.beginProfileWriter(id);
    // Lives to the end of the try block, so the claim covers the folder lookup and the atomic
    // write and is released before the temporary file is deleted.
    PlaintextWriterClaim claim{coordinator, id};
    auto locating = profilesFolderPath();
    const QString folder = co_await std::move(locating);
    QDir().mkpath(folder);
    auto copying = writeBytesAtomically(legacyYamlPath(folder, id), bytes);
    co_await std::move(copying);
    // Stamped only once the copy is on disk; a failed write throws before this and hands back no
    // newer time.
    profile.lastUpdateDate = context.service<ClockService>().clock().now();
  } catch (...) {
    failure = std::current_exception();
  }
  auto deleting = deleteManagedTemp(temp);
  co_await std::move(deleting);
  if (failure) std::rethrow_exception(failure);
  co_return profile;
}

// Works on its own copy of the profile, so a failed download or check leaves the caller's label
// and usage as they were.
QCoro::Task<Profile> updateProfileFromUrl(Profile profile) {
  auto fetching = getFileResponseForUrl(profile.url);
  const UrlResponse response = co_await std::move(fetching);
  QString label = profile.label.trimmed();
  // A label of blanks counts as none. With a served name " work.yaml " the label becomes
  // "work.yaml"; with no served name and id 42 it becomes "42".
  if (label.isEmpty()) {
    const auto served = filenameFromContentDisposition(response.header("content-disposition"));
    if (served && !served->trimmed().isEmpty()) label = served->trimmed();
  }
  if (label.isEmpty()) label = QString::number(profile.id);
  profile.label = label;
  profile.subscriptionInfo = parseSubscriptionUserinfo(response.header("subscription-userinfo"));
  // An answer without content is a failed update, never an empty profile.
  if (response.body.trimmed().isEmpty()) throw ProfileFormatException(localizedMessage(QStringLiteral("The configuration is empty"), QStringLiteral("profileConfigEmpty")));
  auto writing = writeValidatedProfileFile(profile, response.body);
  co_return co_await std::move(writing);
}

// ---- the profile list -----------------------------------------------------

ProfileList::ProfileList(StateContainer& state, AppDatabase& db,
                         std::function<QCoro::Task<void>()> stopProxy)
    : state_(state), db_(db), stopProxy_(std::move(stopProxy)) {}

// The list is updated before the first wait, so readers of the state see the profile while its row
// is still being written. The row must come from `stored`, not `profile`, because putting it in
// the list may have changed the label.
QCoro::Task<void> ProfileList::upsertProfileAndPersist(Profile profile) {
  auto [list, stored] = putProfileInList(state_.profilesProvider.value(), profile);
  state_.profilesProvider.set(list);
  auto writing = db_.insertOrUpdate(profileToCompanion(stored));
  co_await std::move(writing);
}

QCoro::Task<void> ProfileList::saveProfileAndSelectIfNone(Profile profile) {
  // Read before the profile is moved into the upsert below; afterwards the id could no longer be
  // relied on.
  const qint64 id = profile.id;
  std::weak_ptr<int> alive = alive_;
  auto upserting = upsertProfileAndPersist(std::move(profile));
  co_await std::move(upserting);
  if (alive.expired()) co_return;
  // Fills an empty selection only, so saving a second profile does not switch away from the one in
  // use.
  if (!state_.currentProfileIdProvider.value()) state_.currentProfileIdProvider.set(id);
}

// None has two causes: nothing is selected, or the selected id is no longer in the list.
std::optional<Profile> ProfileList::currentProfile() const {
  const auto id = state_.currentProfileIdProvider.value();
  if (!id) return std::nullopt;
  for (const Profile& p : state_.profilesProvider.value())
    if (p.id == *id) return p;
  return std::nullopt;
}

namespace {

// Nobody awaits this task, so an exception would have no one to receive it; it is logged here
// instead. It takes the database pointer rather than the list, and so does not depend on the list
// staying alive.
QCoro::Task<void> deleteRowQuietly(AppDatabase* db, qint64 id) {
  try {
    auto deleting = db->deleteMatching(db->profiles(), SqlPredicate::equals(QStringLiteral("id"), id));
    co_await std::move(deleting);
  } catch (...) {
    appLog(QStringLiteral("[profiles] row delete failed id=%1: %2")
               .arg(id)
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
}

}  // namespace

// The profile leaves the visible list before any file work, and the selection moves last, after
// the files and the provider folder are dealt with.
QCoro::Task<void> ProfileList::deleteProfile(qint64 id) {
  AppContext& context = AppContext::current();
  std::weak_ptr<int> alive = alive_;
  QList<Profile> remaining = state_.profilesProvider.value();
  remaining.removeIf([id](const Profile& p) { return p.id == id; });
  state_.profilesProvider.set(remaining);
  // Not awaited: the row goes while the files are removed.
  deleteRowQuietly(&db_, id);

  auto locating = profilesFolderPath();
  const QString folder = co_await std::move(locating);
  if (alive.expired()) co_return;
  const QString yaml = legacyYamlPath(folder, id);
  // QFile::remove also answers false for a missing file, so existence is tested first; only a file
  // that is there and cannot be deleted is an error.
  if (QFileInfo::exists(yaml) && !QFile::remove(yaml))
    throw std::runtime_error(QStringLiteral("could not delete %1").arg(yaml).toStdString());
  auto deleting = context.service<SecureProfileStore>().deleteProfileFiles(id);
  co_await std::move(deleting);
  if (alive.expired()) co_return;
  auto asking = invokeCoreAction(context.service<CoreLauncher>().connectionPtr(),
                                 CoreAction::deleteFile, profileProvidersPath(folder, id).toStdString());
  co_await std::move(asking);
  if (alive.expired()) co_return;

  // Deleting a profile that is not current leaves the selection alone. With 1, 2 and 3 in the list
  // and 2 current, deleting 2 selects 1; deleting the last one clears the selection and then stops
  // the proxy, if a stop function was given.
  if (state_.currentProfileIdProvider.value() == id) {
    if (remaining.isEmpty()) {
      state_.currentProfileIdProvider.set(std::nullopt);
      if (stopProxy_) {
        auto stopping = stopProxy_();
        co_await std::move(stopping);
      }
    } else {
      state_.currentProfileIdProvider.set(remaining.front().id);
    }
  }
}

QCoro::Task<void> writeProfileOrders(AppDatabase* db, QList<Profile> changed) {
  QList<ProfilesCompanion> companions;
  for (const Profile& profile : changed) companions << profileToCompanion(profile);
  // The batch function captures its own copy of the rows, so it does not depend on this
  // coroutine's locals.
  QCoro::Task<void> writing = db->runBatch([companions](Batch& batch) {
    ProfilesAccessor::upsertProfiles(batch, companions);
  });
  co_await std::move(writing);
}

// The ports keep a bare pointer to this list and do not check alive_, so they must be reset before
// the list is destroyed.
void ProfileList::connect(SubscriptionPorts& ports) {
  ProfileList* self = this;
  ports.saveProfileAndSelectIfNone = [self](Profile p) { return self->saveProfileAndSelectIfNone(p); };
  ports.deleteProfile = [self](qint64 id) { return self->deleteProfile(id); };
  ports.currentProfile = [self] { return self->currentProfile(); };
}

}  // namespace quorvex
