#pragma once
// Leaving the application from a failure screen: only the staged exit
// ("close only"), or a new start of this executable followed by the exit.
// The gate's panels and the recovery dialog use the same two.
//
//   auto ports = desktopRelaunchPorts([exit] { return exit->handleExit(); });
//   co_await restartDesktopApp(ports);
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>

namespace quorvex {

struct RelaunchPorts {
  // The application's staged exit.
  std::function<QCoro::Task<>()> handleExit;
  // Starts the running executable again, detached; false when it failed.
  std::function<bool(QString* error)> startAgain;
  // Ends the process at once with the code.
  std::function<void(int code)> exitProcess;
  std::function<void(QString text)> notice;
  QString executablePath;
};

// The desktop's ports around the application's exit: QProcess::startDetached
// of this executable, std::_Exit and the toast notice.
RelaunchPorts desktopRelaunchPorts(std::function<QCoro::Task<>()> handleExit);

QCoro::Task<> closeOnly(RelaunchPorts ports);
QCoro::Task<> restartDesktopApp(RelaunchPorts ports);

// The slow-start banner's press: one relaunch at a time.
class RelaunchButtonGuard {
 public:
  explicit RelaunchButtonGuard(RelaunchPorts ports) : ports_(std::move(ports)) {}
  bool busy() const { return *busy_; }
  // Close only for the slot failure or a configuration that did not load,
  // restart otherwise; `onBusy` follows the flag.
  void press(bool closeOnlyWanted, std::function<void(bool busy)> onBusy = {});

 private:
  static QCoro::Task<> run(RelaunchPorts ports, bool closeOnlyWanted, std::shared_ptr<bool> busy,
                           std::function<void(bool)> onBusy);
  RelaunchPorts ports_;
  std::shared_ptr<bool> busy_ = std::make_shared<bool>(false);
};

}  // namespace quorvex
