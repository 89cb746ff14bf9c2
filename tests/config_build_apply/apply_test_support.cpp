/*
 * Sets up the state the apply tests share: a captured log, a permissive owner check and, on
 * request, a development core running in the temporary home's service context. A test calls
 * startCore after SetUp, then takes the link and the session token from that context's CoreClient.
 * coreStarted_ records a successful start, so stopCore can be called by a test and again by
 * TearDown and acts once.
 */
#include "apply_test_support.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "config_build/handoff_channel.h"
#include "core/core_connect.h"
#include "core/core_launch.h"
#include "core/core_process.h"
#include "core/core_status.h"
#include "l10n/localized_message.h"
#include "platform/app_paths.h"
#include "support/devcore/dev_core.h"

namespace quorvex::test {

using namespace std::chrono_literals;

// lstat describes a symbolic link itself, not its target. The mask drops the file type, so a
// regular file with st_mode 0100600 gives 0600; any lstat failure gives -1.
int modeOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

QStringList filesBelow(const QString& folder) {
  QStringList out;
  // Carrier names start with a dot, so without QDir::Hidden a leftover one would go unseen.
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
  out.sort();
  return out;
}

QByteArray directConfig(const QString& group) {
  // arg() fills both %1 markers, so the MATCH rule names the group defined above it.
  return QStringLiteral(
             "proxies:\n"
             "  - {name: node-a, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, "
             "password: pw}\n"
             "proxy-groups:\n"
             "  - {name: %1, type: select, proxies: [DIRECT, node-a]}\n"
             "rules:\n"
             "  - MATCH,%1\n")
      .arg(group)
      .toUtf8();
}

void ApplyTest::SetUp() {
  // The notices are compared in the Chinese table.
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
  logs_ = std::make_unique<LogCapture>();
  // The tests' session owns every generation unless a case says otherwise.
  home_.context().service<HandoffChannel>().setOwnerCheck([](qint64) { return true; });
}

void ApplyTest::TearDown() {
  for (const QString& l : logs_->lines()) fprintf(stderr, "%s\n", qPrintable(l.left(260)));
  stopCore();
  waitRethrow(AppPaths::instance().downloadsFolder().wait());
}

void ApplyTest::startCore(const Json& script, bool withHandoff) {
#ifdef QUORVEX_DEVCORE_PATH
  if (!script.empty()) {
    const QString path = home_.root() + "/devcore-script.json";
    writeFile(path, QByteArray::fromStdString(script.dump()));
    scriptEnv_ = std::make_unique<ScopedEnv>("QUORVEX_DEVCORE_SCRIPT", path.toLocal8Bit());
  }
  // Set in both cases, so a value inherited from the surrounding environment is replaced. It must
  // be in place before the launch, because a child process gets its environment when it starts.
  handoffEnv_ = std::make_unique<ScopedEnv>("QUORVEX_DEVCORE_NO_HANDOFF",
                                            withHandoff ? QByteArray() : QByteArray("1"));
  // On failure ASSERT_TRUE returns before the flag is set, so stopCore then has nothing to stop.
  ASSERT_TRUE(startDevCoreIn(home_.context()));
  coreStarted_ = true;
#else
  Q_UNUSED(script);
  Q_UNUSED(withHandoff);
  GTEST_SKIP() << "no development core in this build";
#endif
}

void ApplyTest::stopCore() {
  if (!coreStarted_) return;
  coreStarted_ = false;
  stopDevCoreIn(home_.context());
}

std::weak_ptr<CoreConnection> ApplyTest::link() {
  return home_.context().service<CoreClient>().connectionPtr();
}

SessionToken ApplyTest::currentToken() {
  return home_.context().service<CoreClient>().connection().currentSessionToken();
}

QStringList ApplyTest::handoffFiles() const {
  QStringList out;
  for (const QString& name : QDir(homeDir()).entryList(QDir::Files | QDir::Hidden | QDir::System))
    if (name.startsWith(".handoff-")) out << name;
  return out;
}

}  // namespace quorvex::test
