#pragma once
// Helpers for the tests that start the development core: environment
// switches for the child, its pid file, and the attempt folders in /tmp.
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/core_test_support.h"
#include "foundation/json/json.h"

namespace quorvex::test {

// Sets (or unsets) one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  QByteArray name_;
  std::optional<QByteArray> previous_;
};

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
