/*
 * Runs a launcher program with one address and turns the way it ends into yes or no. Three events
 * race to complete one shared answer: the patience timer (yes), the end of the process (yes only
 * for a normal exit with code 0) and a failed start (no). The coroutine awaits that answer, while
 * the process deletes itself once it has ended or failed to start.
 */
#include "platform/browser_open.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include "foundation/async/shared_task.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

QCoro::Task<bool> openInDesktopBrowser(QString url, std::chrono::milliseconds patience, QString launcher) {
  Completer<bool> answer;
  SharedTask<bool> answered = answer.task();
  // Owned by the application: a launcher that outlives the wait finishes on its own.
  auto* process = new QProcess(QCoreApplication::instance());
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // A child of the process, so a launcher that ends early takes its timer with it.
  auto* wait = new QTimer(process);
  wait->setSingleShot(true);
  QObject::connect(wait, &QTimer::timeout, process, [answer]() mutable { answer.complete(true); });
  QObject::connect(process, &QProcess::finished, process,
                   [process, answer, launcher](int code, QProcess::ExitStatus status) mutable {
                     const bool opened = status == QProcess::NormalExit && code == 0;
                     if (!opened)
                       appLog(QStringLiteral("[browser] %1 gave exit code %2: no browser opened").arg(launcher).arg(code));
                     answer.complete(opened);
                     process->deleteLater();
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, answer, launcher](QProcess::ProcessError error) mutable {
                     // Only a failed start is answered here, as no finished signal follows it; a
                     // later crash reaches the finished handler as an abnormal exit.
                     if (error != QProcess::FailedToStart) return;
                     appLog(QStringLiteral("[browser] %1 could not be started").arg(launcher));
                     answer.complete(false);
                     process->deleteLater();
                   });
  wait->start(patience);
  process->start(launcher, {url});
  co_return co_await answered;
}

}  // namespace quorvex
