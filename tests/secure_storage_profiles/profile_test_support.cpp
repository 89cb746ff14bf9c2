/*
 * Runs the profile store in a temporary home, against a development core where the build has one,
 * and gives tests direct access to the files it leaves. A test saves and reads through the store's
 * own asynchronous calls, waits for background work with settle, and then lists or decrypts what
 * is on disk without going through the store. Writing a bin directly sets up states that a save
 * would not produce. The gated file operations let a test fail or hold a rename or a delete at a
 * chosen path until it releases them.
 */
#include "profile_test_support.h"

#include <sys/time.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "core/core_connect.h"
#include "core/core_launch.h"
#include "core/core_process.h"
#include "core/core_status.h"
#include "foundation/files/file_system_error.h"
#include "foundation/files/managed_temp.h"
#include "platform/app_paths.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/vault/core_vault_link.h"
#include "secure_storage/vault/profile_background.h"
#include "secure_storage/vault/profile_owner_lock.h"

namespace quorvex::test {

using namespace std::chrono_literals;

void ageFile(const QString& path, int secondsAgo) {
  struct timeval times[2];
  ::gettimeofday(&times[0], nullptr);
  // Access and modification time get the same past value: with 3600, both lie one hour back.
  times[0].tv_sec -= secondsAgo;
  times[1] = times[0];
  ::utimes(QFile::encodeName(path).constData(), times);
}

QByteArray validConfig(const QString& nodeName) {
  // The single arg call fills both places marked %1, so the proxy and the group that refers to it
  // always carry the same name.
  return QStringLiteral(
             "mixed-port: 0\n"
             "proxies:\n"
             "  - {name: %1, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, "
             "password: pw}\n"
             "proxy-groups:\n"
             "  - {name: Proxy, type: select, proxies: [%1]}\n"
             "rules:\n"
             "  - MATCH,Proxy\n")
      .arg(nodeName)
      .toUtf8();
}

void ProfileStoreTest::SetUp() {
  logs_ = std::make_unique<LogCapture>();
}

void ProfileStoreTest::TearDown() {
  // Jobs finish while the core is still running, since some may need its connection. Stopping the
  // core first could leave them waiting or failing.
  settle();
  stopCore();
  // The folder lookups run children of their own; let them end in this home.
  waitRethrow(AppPaths::instance().downloadsFolder().wait());
}

void ProfileStoreTest::seedInstallationId() {
  const QString prefs = home_.supportDir() + "/shared_preferences.json";
  Json file = Json::object();
  // A fixed 64-character id replaces whatever the preferences file held, because the whole file is
  // written anew.
  file["quorvex.client_installation_id"] = std::string(64, 'a');
  writeBytes(prefs, QByteArray::fromStdString(file.dump()));
}

void ProfileStoreTest::startCore(const Json& script, bool withVault) {
#ifdef QUORVEX_DEVCORE_PATH
  Json steps = script;
  // The extra step answers the init query with an empty vault list. It goes behind the caller's
  // own steps.
  if (!withVault)
    steps.push_back(Json{
        {"method", "getIsInit"},
        {"answer",
         Json{{"init", false}, {"caps", Json{{"handoff", {1, 2}}, {"vault", Json::array()}}}}}});
  if (!steps.empty()) {
    const QString path = home_.root() + "/devcore-script.json";
    writeBytes(path, QByteArray::fromStdString(steps.dump()));
    // The variable has to be set before the launch, because a child process gets its environment
    // when it starts. The member keeps it set after this block ends.
    scriptEnv_ = std::make_unique<ScopedEnv>("QUORVEX_DEVCORE_SCRIPT", path.toLocal8Bit());
  }
  ASSERT_TRUE(startDevCoreIn(home_.context()));
  // Set before the remaining checks, so that TearDown stops the core even when one of them fails.
  coreStarted_ = true;
  const auto current = carrier();
  ASSERT_TRUE(current);
  ASSERT_EQ(current->vaultCapable, withVault);
#else
  Q_UNUSED(script);
  Q_UNUSED(withVault);
  GTEST_SKIP() << "no development core in this build";
#endif
}

void ProfileStoreTest::stopCore() {
  if (!coreStarted_) return;
  // Cleared first, so that a test may stop the core itself and the call from TearDown then does
  // nothing.
  coreStarted_ = false;
  stopDevCoreIn(home_.context());
}

std::optional<CoreCarrier> ProfileStoreTest::carrier() {
  return home_.context().service<CoreVaultLink>().currentCoreCarrier();
}

SecureProfileStore& ProfileStoreTest::store() {
  return home_.context().service<SecureProfileStore>();
}

QString ProfileStoreTest::transientDir() {
  return waitRethrow(resolveTransientFolder());
}

QStringList ProfileStoreTest::handoffFiles() const {
  QStringList out;
  for (const QString& name : fileNames(homeDir()))
    if (name.startsWith(".handoff-")) out << name;
  return out;
}

// Despite the name, pending candidates match as well, so a count of one also shows that no
// candidate was left. Because the id must open the name, 4 does not pick up files of 14.
QStringList ProfileStoreTest::readySidecars(qint64 id) const {
  QStringList out;
  for (const QString& name : fileNames(profilesDir()))
    if (name.startsWith(QStringLiteral("%1.vault-").arg(id))) out << name;
  return out;
}

QStringList ProfileStoreTest::plaintextCopies() {
  QStringList out;
  // Both the transient folder and the home are searched, and full paths are returned so that a
  // failing test shows where the copy lay.
  for (const QString& folder : {transientDir(), homeDir()}) {
    for (const QString& name : fileNames(folder)) {
      if (isManagedTempName(name)) out << folder + "/" + name;
    }
  }
  return out;
}

SecretBytes ProfileStoreTest::dataKey() {
  return waitRethrow(home_.context().service<InstallationIdentity>().loadConfigEncryptionKey());
}

QByteArray ProfileStoreTest::decryptBin(qint64 id) {
  const SecretBytes key = dataKey();
  const SecretBytes plain = crypto::openAesGcm(readBytes(binPath(id)), key);
  return plain.view().toByteArray();
}

// Goes around the store: nothing is validated and no sidecar appears, as for a bin that was there
// before.
void ProfileStoreTest::writeEncryptedBin(qint64 id, const QByteArray& plaintext) {
  const SecretBytes key = dataKey();
  writeBytes(binPath(id), crypto::sealAesGcm(plaintext, key));
}

void ProfileStoreTest::save(qint64 id, const QByteArray& yaml, SaveValidationFallbackPolicy policy,
                            WriteOwner owner, bool retireLegacy) {
  waitRethrow(store().saveProfile(id, yaml, QStringLiteral("cid-%1").arg(id), std::move(owner),
                                  retireLegacy, policy));
}

std::optional<CoreReadHandle> ProfileStoreTest::read(qint64 id, std::function<bool()> ownerCheck) {
  // Each read gets a higher stamp than the one before and the carrier as it is at that moment, so
  // a core restarted between two reads is picked up.
  return waitRethrow(store().prepareForCoreRead(id, ++stamp_, std::move(ownerCheck), carrier()));
}

void ProfileStoreTest::settle() {
  auto& jobs = home_.context().service<ProfileBackgroundJobs>();
  EXPECT_TRUE(eventually([&] { return jobs.pending() == 0; }, 15000ms));
  // Best-effort deletes of handoff files run on workers without a job count.
  spinFor(50ms);
}

void GatedFileOps::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set under the mutex, so that a waiter cannot check the flag, miss the notification and then
  // sleep on.
  released_ = true;
  cv_.notify_all();
}

// Counts attempts, including those that were made to fail, because the path is recorded before
// anything else happens.
int GatedFileOps::removeCalls(const QString& fragment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const QString& p : removed_)
    if (p.contains(fragment)) ++n;
  return n;
}

void GatedFileOps::waitIfHeld(bool hold) {
  if (!hold) return;
  // Counted before the wait, so a test can see that a worker has arrived at the gate.
  ++held_;
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return released_.load(); });
}

void GatedFileOps::rename(const QString& from, const QString& to) {
  // A forced failure takes precedence over a hold, and neither touches the file. The choice is
  // made by the source path, while the error names the target.
  if (failRename_ && failRename_(from)) throwErrno(QStringLiteral("rename failed"), to, EIO);
  waitIfHeld(holdRename_ && holdRename_(from));
  FileOps::rename(from, to);
}

void GatedFileOps::removeFile(const QString& path) {
  {
    // The lock ends with this block. waitIfHeld takes the same non-recursive mutex, so keeping it
    // here would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    removed_ << path;
  }
  if (failRemove_ && failRemove_(path)) throwErrno(QStringLiteral("unlink failed"), path, EIO);
  waitIfHeld(holdRemove_ && holdRemove_(path));
  FileOps::removeFile(path);
}

}  // namespace quorvex::test
