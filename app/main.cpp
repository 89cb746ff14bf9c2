// The Quorvex client: one Qt application with its main window, started
// through the start-up phases. A close of the window and SIGTERM/SIGINT/
// SIGHUP all lead to the same orderly exit: the core is stopped, then the
// runtime log gets its final flush and close.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <functional>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "foundation/logging/log_file_writer.h"
#include "platform/app_paths.h"
#include "startup/instance_channel.h"
#include "startup/startup_sequence.h"
#include "shell/main_window.h"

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

QCoro::Task<void> exitInOrder(QString reason, quorvex::StartupSequence* sequence) {
  if (sequence) co_await sequence->shutdown();
  quorvex::appLog(QStringLiteral("[exit] ") + reason + QStringLiteral("; closing"));
  auto closing = quorvex::LogFileWriter::instance().close();
  const auto result = co_await quorvex::withBudget(std::move(closing), kLogCloseBudget, {});
  if (result.timedOut()) qWarning("[exit] runtime log did not close within 5 s; exiting anyway");
  QCoreApplication::exit(0);
}

quorvex::StartupWindowPort windowPort(quorvex::MainWindow& window) {
  quorvex::StartupWindowPort port;
  port.setup = [&window](QSize size, QSize minimum, quorvex::WindowPlacement placement) {
    window.setMinimumSize(minimum);
    window.resize(size);
    if (placement.kind == quorvex::WindowPlacementKind::at)
      window.move(static_cast<int>(placement.x), static_cast<int>(placement.y));
    window.setWindowTitle(QStringLiteral("Quorvex"));
  };
  port.show = [&window] {
    window.show();
    window.raise();
    window.activateWindow();
  };
  port.hide = [&window] { window.hide(); };
  port.screenSize = [] {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? QSizeF(screen->availableSize()) : QSizeF(1280, 800);
  };
  port.displays = [] {
    QList<quorvex::DisplayInfo> out;
    for (const QScreen* screen : QGuiApplication::screens()) {
      const QRect area = screen->availableGeometry();
      out.append({static_cast<double>(area.x()), static_cast<double>(area.y()),
                  QSizeF(area.size()), QSizeF(screen->size()), screen->devicePixelRatio()});
    }
    return out;
  };
  return port;
}

QCoro::Task<void> start(quorvex::StartupSequence* sequence) {
  // The data folders must be ours before anything in them is read.
  const QStringList refused = co_await quorvex::secureDataFolders();
  if (!refused.isEmpty()) {
    for (const QString& line : refused) {
      quorvex::appLog(QStringLiteral("[startup] data folder refused: ") + line,
                      quorvex::LogLevel::error);
      std::fprintf(stderr, "[startup] data folder refused: %s\n", line.toLocal8Bit().constData());
    }
    QCoreApplication::exit(1);
    co_return;
  }
  const quorvex::StartupRunOutcome outcome = co_await sequence->run();
  if (outcome == quorvex::StartupRunOutcome::duplicate) {
    // Another instance owns the data folder: ask it to come forward and
    // leave without writing anything.
    QString support;
    try {
      support = co_await quorvex::AppPaths::instance().supportDirPath();
    } catch (...) {
    }
    const bool asked = !support.isEmpty() && co_await quorvex::InstanceChannel::requestShow(support);
    std::fprintf(stdout, "[single-instance] another instance is running%s; exiting\n",
                 asked ? " (asked it to show its window)" : "");
    std::fflush(stdout);
    ::_exit(0);
  }
  // Logged once the lock is ours, so a second start writes nothing.
  quorvex::appLog(
      QStringLiteral("[startup] Quorvex started (pid=%1)").arg(QCoreApplication::applicationPid()));
  // The log file is opened now rather than at the first batch, so the
  // session banner is there even if nothing else is logged.
  quorvex::LogFileWriter::instance().flush();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorvex"));
  // Exit goes through exitInOrder, not through the loop ending on its own.
  QApplication::setQuitOnLastWindowClosed(false);
  quorvex::connectFolderSource();
  quorvex::AppContext context;

  std::unique_ptr<quorvex::StartupSequence> sequence;
  bool exiting = false;
  auto requestExit = [&exiting, &sequence](const QString& reason) {
    if (exiting) return;
    exiting = true;
    exitInOrder(reason, sequence.get());
  };
  TerminationSignals terminationSignals([&](int signalNumber) {
    requestExit(QStringLiteral("signal %1 received").arg(signalNumber));
  });

  quorvex::MainWindow window;
  sequence = std::make_unique<quorvex::StartupSequence>(
      context, windowPort(window), [&](const QString& reason) { requestExit(reason); });
  QObject::connect(&window, &quorvex::MainWindow::closed, [&] {
    if (sequence->isTerminalExitMode())
      sequence->runTerminalExit();
    else
      requestExit(QStringLiteral("main window closed"));
  });
  start(sequence.get());

  const int status = QApplication::exec();
  sequence.reset();
  return status;
}
