#pragma once
// Helpers for the apply tests: a temporary home, the development core
// started through the real launcher and capability handshake (optionally
// playing a core without hand-off descriptors), and looks at the files the
// apply leaves in the home and temporary folders.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/core_connection.h"
#include "foundation/json/json.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "support/test_files.h"

namespace quorvex::test {

inline QByteArray readFile(const QString& path) { return readBytes(path); }
inline void writeFile(const QString& path, const QByteArray& bytes) { writeBytes(path, bytes); }
// Permission bits of a file or folder (st_mode & 0777), -1 when missing.
int modeOf(const QString& path);

// Every regular file below `folder`, as paths relative to it, sorted.
QStringList filesBelow(const QString& folder);

class ApplyTest : public TempHomeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the development core (connect, init, capabilities). `script` is
  // a devcore test script; `withHandoff` false plays a core that knows no
  // hand-off descriptors.
  void startCore(const Json& script = Json::array(), bool withHandoff = true);
  void stopCore();
  std::weak_ptr<CoreConnection> link();
  SessionToken currentToken();

  QString homeDir() const { return home_.supportDir(); }
  QString fixedPath() const { return homeDir() + "/config.yaml"; }
  QStringList handoffFiles() const;

  std::unique_ptr<LogCapture> logs_;
  bool coreStarted_ = false;
  std::unique_ptr<ScopedEnv> scriptEnv_;
  std::unique_ptr<ScopedEnv> handoffEnv_;
};

// A configuration the development core accepts, with a DIRECT-only group,
// so the mixed port forwards straight to the destination.
QByteArray directConfig(const QString& group = QStringLiteral("Proxy"));

}  // namespace quorvex::test
