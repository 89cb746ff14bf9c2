#pragma once
// Helpers for the secure profile store tests: a temporary home with a known
// installation identity, the development core started through the real
// launcher and capability handshake, and file helpers for the profiles
// folder, the home (handoff) folder and the transient plaintext folder.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "foundation/files/file_ops.h"
#include "secure_storage/crypto/secret_bytes.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "support/devcore/dev_core.h"
#include "support/test_files.h"

namespace quorvex::test {

using Json = nlohmann::ordered_json;

// Sets the file's modification time `secondsAgo` into the past.
void ageFile(const QString& path, int secondsAgo);

// A configuration the development core accepts, with one remote node.
QByteArray validConfig(const QString& nodeName = QStringLiteral("node-a"));

class ProfileStoreTest : public TempHomeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Stores an installation identity before anything reads it, as an
  // installation that has run before has one.
  void seedInstallationId();
  // Starts the development core and brings it up (connect, init, caps).
  // `script` is a devcore test script; `withVault` false makes the core
  // announce no vault reads.
  void startCore(const Json& script = Json::array(), bool withVault = true);
  void stopCore();
  std::optional<CoreCarrier> carrier();

  SecureProfileStore& store();
  QString profilesDir() const { return home_.supportDir() + "/profiles"; }
  QString homeDir() const { return home_.supportDir(); }
  QString binPath(qint64 id) const { return profilesDir() + QStringLiteral("/%1.bin").arg(id); }
  QString yamlPath(qint64 id) const { return profilesDir() + QStringLiteral("/%1.yaml").arg(id); }
  QString transientDir();
  // Names in the home folder that are handoff files.
  QStringList handoffFiles() const;
  // The profile's ready sidecars.
  QStringList readySidecars(qint64 id) const;
  // Managed plaintext copies left anywhere the store writes them.
  QStringList plaintextCopies();

  SecretBytes dataKey();
  QByteArray decryptBin(qint64 id);
  // A .bin that opens with the data key.
  void writeEncryptedBin(qint64 id, const QByteArray& plaintext);

  void save(qint64 id, const QByteArray& yaml,
            SaveValidationFallbackPolicy policy =
                SaveValidationFallbackPolicy::compatibilityForCreateOrRepair,
            WriteOwner owner = {}, bool retireLegacy = true);
  std::optional<CoreReadHandle> read(qint64 id, std::function<bool()> ownerCheck = {});
  // Waits until the store has no job running on its own.
  void settle();

  std::unique_ptr<LogCapture> logs_;
  bool coreStarted_ = false;
  std::unique_ptr<ScopedEnv> scriptEnv_;
  qint64 stamp_ = 0;
};

// File operations that hold a chosen call until released, or make it fail.
class GatedFileOps : public FileOps {
 public:
  using Match = std::function<bool(const QString& path)>;
  void holdRename(Match m) { holdRename_ = std::move(m); }
  void holdRemove(Match m) { holdRemove_ = std::move(m); }
  // Matched against the rename's source.
  void failRename(Match m) { failRename_ = std::move(m); }
  void failRemove(Match m) { failRemove_ = std::move(m); }
  void release();
  int held() const { return held_.load(); }
  int removeCalls(const QString& fragment) const;

  void rename(const QString& from, const QString& to) override;
  void removeFile(const QString& path) override;

 private:
  void waitIfHeld(bool hold);
  Match holdRename_, holdRemove_, failRename_, failRemove_;
  std::atomic<bool> released_{false};
  std::atomic<int> held_{0};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  QStringList removed_;
};

}  // namespace quorvex::test
