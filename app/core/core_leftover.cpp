#include "core/core_leftover.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <chrono>

#include "foundation/async/clock.h"
#include "foundation/files/atomic_file.h"
#include "foundation/json/json.h"
#include "foundation/logging/app_log.h"
#include "foundation/process/proc_identity.h"
#include "platform/app_paths.h"

namespace quorvex {

namespace {

constexpr std::chrono::milliseconds kLeftoverGoneWait{3000};
constexpr std::chrono::milliseconds kLeftoverPoll{50};

QCoro::Task<QString> recordPath() {
  SharedTask<QString> support = AppPaths::instance().supportDirPath();
  const QString folder = co_await support;
  co_return folder + u'/' + kCoreRecordName;
}

}  // namespace

QCoro::Task<> recordCoreProcess(qint64 pid) {
  try {
    const std::optional<ProcIdentity> identity = procIdentity(static_cast<pid_t>(pid));
    if (!identity || identity->executable.isEmpty()) co_return;
    const Json doc = {{"pid", pid},
                      {"executable", identity->executable.toStdString()},
                      {"startTime", identity->startTime}};
    const QString path = co_await recordPath();
    co_await writeBytesAtomically(path, QByteArray::fromStdString(doc.dump()));
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[core-start] cannot record core pid=%1: %2")
               .arg(pid)
               .arg(QString::fromUtf8(e.what())),
           LogLevel::warning);
  }
}

QCoro::Task<bool> endLeftoverCore(QString coreExecutable) {
  bool ended = false;
  try {
    const QString path = co_await recordPath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) co_return false;
    const QByteArray bytes = file.read(4096);
    file.close();
    const Json doc = Json::parse(bytes.toStdString(), nullptr, false);
    const pid_t pid = doc.is_object() ? doc.value("pid", pid_t(0)) : 0;
    ProcIdentity recorded;
    if (doc.is_object()) {
      recorded.executable = QString::fromStdString(doc.value("executable", std::string()));
      recorded.startTime = doc.value("startTime", quint64(0));
    }
    const std::optional<ProcIdentity> now = procIdentity(pid);
    // A pid handed to another program since is never touched.
    const QString expected = QFileInfo(coreExecutable).canonicalFilePath();
    if (pid > 0 && pid != ::getpid() && now && !expected.isEmpty() &&
        recorded.executable == expected && *now == recorded) {
      appLog(QStringLiteral("[core-start] ending the core pid=%1 left by an earlier run").arg(pid),
             LogLevel::warning);
      if (::kill(pid, SIGKILL) == 0) {
        ended = true;
        Clock& clock = appClock();
        const qint64 until = clock.monotonicMs() + kLeftoverGoneWait.count();
        while (procIdentity(pid) == now && clock.monotonicMs() < until)
          co_await clock.sleep(kLeftoverPoll);
      }
    }
    QFile::remove(path);
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[core-start] leftover core check failed: ") +
               QString::fromUtf8(e.what()),
           LogLevel::warning);
  }
  co_return ended;
}

int sweepDeadAttemptFolders(const QString& root) {
  // "tandrel-" is the name earlier builds gave the folders.
  static const QRegularExpression pattern(QStringLiteral("^(?:quorvex|tandrel)-(\\d+)-[A-Za-z0-9]{6}$"));
  int removed = 0;
  const QStringList names =
      QDir(root).entryList({QStringLiteral("quorvex-*"), QStringLiteral("tandrel-*")},
                           QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch()) continue;
    bool ok = false;
    const qint64 pid = match.captured(1).toLongLong(&ok);
    if (!ok || pid <= 0 || pid == ::getpid() || procAlive(static_cast<pid_t>(pid))) continue;
    const QString folder = root + u'/' + name;
    struct stat info {};
    // Only a real folder of ours: never a link or another user's folder.
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid())
      continue;
    if (QDir(folder).removeRecursively()) ++removed;
  }
  if (removed > 0)
    appLog(QStringLiteral("[core-start] removed %1 attempt folder(s) of clients that are gone")
               .arg(removed));
  return removed;
}

}  // namespace quorvex
