#pragma once
// The desktop autostart entry: ~/.config/autostart/Quorvex.desktop, kept in
// line with the autoLaunch setting. Written atomically, removed when the
// setting is off, and left alone when it already matches.
//
//   Autostart autostart(QStringLiteral("Quorvex"), QCoreApplication::applicationFilePath());
//   co_await syncAutostart(&autostart, true);
#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <memory>

namespace quorvex {

class Autostart {
 public:
  // `home` defaults to $HOME; without one the entry cannot be kept.
  Autostart(QString appName, QString appPath, QStringList arguments = {}, QString home = {});

  QString entryPath() const;
  // The entry's text: seven lines, LF-separated and LF-terminated.
  QString entryText() const;
  bool isEnabled() const;
  QCoro::Task<bool> enable();
  QCoro::Task<bool> disable();

 private:
  QString appName_;
  QString appPath_;
  QStringList arguments_;
  QString home_;
};

QCoro::Task<> syncAutostart(Autostart* autostart, bool wanted);

// The program an autostart entry starts: the launcher on the PATH when it
// leads to the running client (an installed client, whose resolved path is
// the one in /usr/share/Quorvex), else the running client itself. The entry
// then survives a package upgrade that moves nothing but the launcher's target.
QString autostartProgram(const QString& runningClient,
                         const QString& launcher = QStringLiteral("/usr/bin/quorvex"));

// A desktop-entry Exec argument: quoted when it holds anything but plain
// characters, with the entry's own escapes.
QString desktopExecQuote(const QString& argument);

}  // namespace quorvex

namespace quorvex {

class AppDebouncer;
class StateContainer;

// Follows the autoLaunch setting: each change schedules the sync under the
// debouncer's "autoLaunch" key (600 ms, restarted by each change).
class AutostartFollower {
 public:
  AutostartFollower(StateContainer& state, AppDebouncer& debouncer, Autostart* autostart);
  ~AutostartFollower();

 private:
  std::shared_ptr<void> watch_;
};


class AppController;
// The entry follows the stored setting; nothing once the controller is gone.
QCoro::Task<> alignAutostart(Autostart* autostart, std::weak_ptr<AppController> weak);

}  // namespace quorvex
