// The Quorvex client: one Qt application with its main window. A close of
// the window and SIGTERM/SIGINT/SIGHUP both lead to the same orderly exit,
// whose last step is the runtime log's final flush and close.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <functional>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "foundation/logging/log_file_writer.h"
#include "platform/app_paths.h"
#include "main_window.h"

namespace {

// Signal handlers may only write to a descriptor; the event loop reads the
// other end and does the real work.
int g_signalWriteFd = -1;

void onSignal(int signalNumber) {
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  [[maybe_unused]] const ssize_t ignored = ::write(g_signalWriteFd, &byte, 1);
  errno = savedErrno;
}

class TerminationSignals {
 public:
  explicit TerminationSignals(std::function<void(int)> onTermination)
      : onTermination_(std::move(onTermination)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) {
      quorvex::appLog(QStringLiteral("[startup] signal pipe unavailable; SIGTERM ends the "
                                     "process without a clean exit"),
                      quorvex::LogLevel::warning);
      fds_[0] = fds_[1] = -1;
      return;
    }
    g_signalWriteFd = fds_[1];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signalNumber, &action, nullptr);
  }

  ~TerminationSignals() {
    if (fds_[0] < 0) return;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) std::signal(signalNumber, SIG_DFL);
    g_signalWriteFd = -1;
    notifier_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

 private:
  void drain() {
    unsigned char byte = 0;
    while (::read(fds_[0], &byte, 1) == 1) onTermination_(byte);
  }

  std::function<void(int)> onTermination_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

// The final flush may wait on a slow disk, but not forever.
constexpr std::chrono::seconds kLogCloseBudget{5};

QCoro::Task<void> exitInOrder(QString reason) {
  quorvex::appLog(QStringLiteral("[exit] ") + reason + QStringLiteral("; closing"));
  auto closing = quorvex::LogFileWriter::instance().close();
  const auto result = co_await quorvex::withBudget(std::move(closing), kLogCloseBudget, {});
  if (result.timedOut()) qWarning("[exit] runtime log did not close within 5 s; exiting anyway");
  QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorvex"));
  // Exit goes through exitInOrder, not through the loop ending on its own.
  QApplication::setQuitOnLastWindowClosed(false);
  quorvex::connectFolderSource();
  quorvex::AppContext context;

  bool exiting = false;
  auto requestExit = [&exiting](const QString& reason) {
    if (exiting) return;
    exiting = true;
    exitInOrder(reason);
  };
  TerminationSignals terminationSignals([&](int signalNumber) {
    requestExit(QStringLiteral("signal %1 received").arg(signalNumber));
  });

  quorvex::MainWindow window;
  QObject::connect(&window, &quorvex::MainWindow::closed,
                   [&] { requestExit(QStringLiteral("main window closed")); });
  window.show();
  quorvex::appLog(
      QStringLiteral("[startup] Quorvex started (pid=%1)").arg(QCoreApplication::applicationPid()));
  // The log file is opened now rather than at the first batch, so the
  // session banner is there even if nothing else is logged.
  quorvex::LogFileWriter::instance().flush();

  return QApplication::exec();
}
