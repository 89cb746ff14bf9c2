// The Quorvex client: one Qt application with its main window, started
// through the start-up phases. The window's close, the tray's exit, the end
// of the desktop session and SIGTERM/SIGINT/SIGHUP all run the one staged
// exit: the system proxy this client set is cleared, the core stopped, the
// settings and the runtime log flushed.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <functional>
#include <memory>

#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "foundation/logging/log_file_writer.h"
#include "l10n/system_locale.h"
#include "platform/app_link_source.h"
#include "platform/app_paths.h"
#include "startup/instance_channel.h"
#include "startup/startup_sequence.h"
#include "root/client_root.h"
#include "shell/desktop/session_bus_warmup.h"
#include "shell/main_window.h"
#include "ui_common/theme/font_warmup.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"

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
      // The hand-over then goes without the folder's channel.
      quorvex::appLog(QStringLiteral("[startup] support folder unknown for the hand-over: ") +
                      quorvex::describeException(std::current_exception()));
    }
    const QList<QUrl> links = quorvex::appLinksFromArguments(QCoreApplication::arguments());
    const bool asked =
        !support.isEmpty() && co_await quorvex::InstanceChannel::requestShow(support, links);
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

// "--version" answers before anything of a window or the data folder is
// touched: a packaging check and a user's shell may have neither.
bool printedVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") != 0) continue;
    std::printf("Quorvex %s\n", quorvex::buildVersionText().toUtf8().constData());
    std::fflush(stdout);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (printedVersion(argc, argv)) return 0;
  // Read beside everything below, not in front of the first window's text.
  quorvex::warmFontConfiguration();
  quorvex::prepareDefaultColorScheme();
  auto systemMessages = quorvex::readSystemMessageCatalogAhead();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorvex"));
  // The installed desktop entry's name: the desktop matches the window to
  // its entry and icon by it.
  QGuiApplication::setDesktopFileName(QStringLiteral("net.quorvex.Quorvex"));
  // The fonts' list, from the configuration read above, on a worker.
  quorvex::warmFontDatabase();
  // The tray, the file chooser and the hotkeys find it made.
  quorvex::warmSessionBus();
  // Sent to the service with every request and shown on the account page.
  quorvex::installApplicationVersion();
  // Exit goes through the staged exit, not through the loop ending on its own.
  QApplication::setQuitOnLastWindowClosed(false);
  quorvex::connectFolderSource();
  quorvex::AppContext context;
  // The client's palette, fonts and style sheet for every window.
  quorvex::Theme::current().apply(app);
  // The product's mark on every window and in the desktop's task list,
  // drawn on a worker beside the first window.
  quorvex::applyBrandWindowIcon(QStringLiteral("mark"));
  // A link this start was opened with waits for the listener after attach.
  for (const QUrl& link : quorvex::appLinksFromArguments(QCoreApplication::arguments()))
    context.service<quorvex::AppLinkSource>().deliver(link);

  // The window and the client around it are made by the start, once the
  // data folder is this start's, beside the writes of its settings: the
  // work of the interface thread runs while the files are written.
  std::unique_ptr<quorvex::MainWindow> window;
  std::unique_ptr<quorvex::ClientRoot> root;
  // Before the client stands there is nothing to stop: the loop just ends.
  auto exitClient = [&root] {
    if (root)
      root->exit().handleExit();
    else
      QCoreApplication::exit(0);
  };
  quorvex::StartupSequence sequence(
      context,
      [&context, &window, &root, &sequence] {
        window = std::make_unique<quorvex::MainWindow>();
        root = std::make_unique<quorvex::ClientRoot>(context, *window);
        root->setStartupSequence(&sequence);
        return root->windowPort();
      },
      [&exitClient](const QString&) { exitClient(); });
  // Start-up failures can be shown before the settings are read; they speak
  // the system's language until the stored setting takes over. The table
  // is installed when the start first needs a text, so its read on a
  // worker has the data folder's checks beside it.
  sequence.setMessagesLoad([&systemMessages] { quorvex::loadSystemMessageCatalog(std::move(systemMessages)); });
  TerminationSignals terminationSignals([&exitClient](int signalNumber) {
    quorvex::appLog(QStringLiteral("[exit] signal %1 received").arg(signalNumber));
    exitClient();
  });
  start(&sequence);
  return QApplication::exec();
}
