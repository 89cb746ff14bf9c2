#pragma once
// Helpers for the tests that start the development core: the child's pid
// file, and the attempt folders in /tmp.
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/core_test_support.h"
#include "foundation/json/json.h"
#include "support/scoped_env.h"

namespace quorvex::test {

// The development core's "pid file": {"pid": n, "argv": [...]}.
struct DevcoreStart {
  qint64 pid = 0;
  QStringList argv;
};
std::optional<DevcoreStart> readPidFile(const QString& path);

// Whether a process with this id still exists and is not a zombie.
bool processAlive(qint64 pid);

// This process's attempt folders: /tmp/tandrel-<our pid>-*.
QStringList attemptFolders();

// Writes a devcore test script file and answers its path.
QString writeScript(const QString& folder, const Json& steps);

}  // namespace quorvex::test

#include "core/core_launch.h"
#include "core/core_process.h"
#include "core/core_status.h"

namespace quorvex::test {

// A fresh context whose core is the development core, with the host seams
// recorded: notices shown, recovery requests, groups refreshes.
class DevcoreFixture : public TempHomeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Geodata assets in a folder of the test's own.
  QString assetRoot() const { return home_.root() + "/assets-root"; }
  void writeAsset(const QString& name, const QByteArray& bytes);
  // The current attempt's process, kept so the tear-down waits for its end.
  std::shared_ptr<CoreProcess> trackCurrentProcess();
  CoreStatus status();

  QString pidFile_ = home_.root() + "/devcore.pid";
  ScopedEnv pidEnv_{"QUORVEX_DEVCORE_PID_FILE", pidFile_.toLocal8Bit()};
  std::unique_ptr<LogCapture> logs_;
  CoreLauncher* launcher_ = nullptr;
  CoreHostHooks* hooks_ = nullptr;
  QStringList notices_;
  int recoveryRequests_ = 0;
  int groupRefreshes_ = 0;
  std::vector<std::shared_ptr<CoreProcess>> started_;
};

}  // namespace quorvex::test
