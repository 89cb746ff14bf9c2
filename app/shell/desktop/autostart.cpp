/*
 * Keeps a desktop autostart entry in line with a wanted on or off state. The presence of the file
 * is the state: enable() writes it, disable() removes it, and a sync acts only when presence and
 * wish differ. AutostartFollower schedules a sync after a change of the setting and alignAutostart
 * runs one from the stored value; both go through syncAutostart, which logs failures instead of
 * passing them on. The Autostart object is handed around as a plain pointer, so it must outlive
 * the syncs.
 */
#include "shell/desktop/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "foundation/async/budget.h"
#include "foundation/async/failure.h"
#include "state/app_controller.h"
#include "foundation/files/atomic_file.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

QString desktopExecQuote(const QString& argument) {
  static const QString plain = QStringLiteral(
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+=:,@");
  // An empty argument is written as "", or it would vanish from the command line.
  bool needsQuotes = argument.isEmpty();
  for (QChar c : argument)
    if (!plain.contains(c)) needsQuotes = true;
  if (!needsQuotes) return argument;
  // For example a$b becomes a\$b in the loop and a\\$b after the doubling, then gets its quotes;
  // 50% becomes "50%%". The doubling has to follow the loop so that it also covers the backslashes
  // added there.
  QString out;
  for (QChar c : argument) {
    // Inside quotes these four take a backslash; a literal % is written %%.
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') out += u'\\';
    if (c == u'%') out += u'%';
    out += c;
  }
  // The entry's value escapes apply on top: every backslash doubles.
  out.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
  return u'"' + out + u'"';
}

Autostart::Autostart(QString appName, QString appPath, QStringList arguments, QString home)
    : appName_(std::move(appName)),
      appPath_(std::move(appPath)),
      arguments_(std::move(arguments)),
      home_(home.isEmpty() ? qEnvironmentVariable("HOME") : std::move(home)) {}

QString Autostart::entryPath() const {
  // An empty path means there is no home folder; the methods below test for it before touching the
  // disk.
  if (home_.isEmpty()) return {};
  return home_ + QStringLiteral("/.config/autostart/") + appName_ + QStringLiteral(".desktop");
}

QString Autostart::entryText() const {
  // Each part is quoted by itself and then joined with spaces, so a space inside an argument does
  // not split it.
  QStringList exec{desktopExecQuote(appPath_)};
  for (const QString& argument : arguments_) exec << desktopExecQuote(argument);
  // Names from outside never break the line structure.
  QString name = appName_;
  name.replace(u'\n', u' ').replace(u'\r', u' ');
  // One arg() call fills both places, so a "%2" in the name is not replaced by the command.
  return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nComment=%1 startup script\nExec=%2\n"
                        "StartupNotify=false\nTerminal=false\n")
      .arg(name, exec.join(u' '));
}

bool Autostart::isEnabled() const {
  const QString path = entryPath();
  return !path.isEmpty() && QFileInfo::exists(path);
}

QCoro::Task<bool> Autostart::enable() {
  const QString path = entryPath();
  const QString text = entryText();
  if (path.isEmpty()) {
    appLog(QStringLiteral("[autostart] HOME is not set; the autostart entry cannot be written"),
           LogLevel::warning);
    co_return false;
  }
  // The autostart folder may not exist yet when the first entry is written.
  QDir().mkpath(QFileInfo(path).absolutePath());
  co_await writeStringAtomically(path, text);
  co_return true;
}

QCoro::Task<bool> Autostart::disable() {
  const QString path = entryPath();
  if (!path.isEmpty() && QFileInfo::exists(path)) QFile::remove(path);
  co_return true;
}

namespace {

QCoro::Task<> sync(Autostart* autostart, bool wanted) {
  // The follower starts a sync without awaiting it, so an exception let through here would reach
  // nobody.
  try {
    if (wanted && !autostart->isEnabled())
      co_await autostart->enable();
    else if (!wanted && autostart->isEnabled())
      co_await autostart->disable();
  } catch (...) {
    appLog(QStringLiteral("[autostart] sync failed (fail-open; the entry stays as it was): ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

}  // namespace

QCoro::Task<> syncAutostart(Autostart* autostart, bool wanted) { return sync(autostart, wanted); }

QString autostartProgram(const QString& runningClient, const QString& launcher) {
  const QString running = QFileInfo(runningClient).canonicalFilePath();
  const QString target = QFileInfo(launcher).canonicalFilePath();
  // canonicalFilePath resolves links and is empty for a file that does not exist; without the
  // first test two missing files would count as the same program.
  if (!running.isEmpty() && running == target) return launcher;
  return runningClient;
}

}  // namespace quorvex

#include "state/app_debouncer.h"
#include "state/state_container.h"

namespace quorvex {

AutostartFollower::AutostartFollower(StateContainer& state, AppDebouncer& debouncer, Autostart* autostart) {
  watch_ = state.appSettingProvider.listen(
      [&debouncer, autostart](const AppSettingProps& previous, const AppSettingProps& next) {
        // The listener hears of changes to other app settings too; only a new autoLaunch value may
        // restart the delay.
        if (previous.autoLaunch == next.autoLaunch) return;
        const bool wanted = next.autoLaunch;
        debouncer.debounce(FunctionTag::autoLaunch, [autostart, wanted] { syncAutostart(autostart, wanted); },
                           std::chrono::milliseconds(600));
      });
}

AutostartFollower::~AutostartFollower() = default;


QCoro::Task<> alignAutostart(Autostart* autostart, std::weak_ptr<AppController> weak) {
  // The shared pointer is held until the sync has ended, so the controller stays alive that long.
  auto controller = weak.lock();
  if (!autostart || !controller) co_return;
  auto syncing = syncAutostart(autostart, controller->state().appSettingProvider.value().autoLaunch);
  co_await std::move(syncing);
}


}  // namespace quorvex
