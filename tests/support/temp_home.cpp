/*
 * Redirects the home, XDG and temporary folders through environment variables, once for the whole
 * run and again for each TempHome. The folders are made first, then the variables set, then the
 * context built, so the context starts with the new paths in place. Teardown goes the other way.
 */
#include "temp_home.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>

namespace quorvex::test {

void useTemporaryHomeForTheRun() {
  // Static, so the folder lasts until exit; tempPath is read before TMPDIR is changed below.
  static QTemporaryDir run(QDir::tempPath() + QStringLiteral("/quorvex-test-run-XXXXXX"));
  const QString home = run.path() + QStringLiteral("/home");
  QDir().mkpath(home + QStringLiteral("/.local/share"));
  QDir().mkpath(run.path() + QStringLiteral("/tmp"));
  // The run's TMPDIR stands in for /tmp: other users (a test's child that
  // drops to nobody) reach the folders made in it.
  chmod(QFile::encodeName(run.path()).constData(), 0755);
  // The leading 1 is the sticky bit: everyone may create entries here, but other users cannot
  // remove them. Setting the mode explicitly avoids the umask.
  chmod(QFile::encodeName(run.path() + QStringLiteral("/tmp")).constData(), 01777);
  qputenv("HOME", home.toUtf8());
  qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
  qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
  qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
  qputenv("TMPDIR", (run.path() + QStringLiteral("/tmp")).toUtf8());
}

TempHome::TempHome() {
  for (const char* name :
       {"HOME", "XDG_DATA_HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    // No value records that the variable was unset, which differs from set but empty.
    Saved s{name, std::nullopt};
    if (qEnvironmentVariableIsSet(name)) s.value = qgetenv(name);
    saved_.push_back(s);
  }
  QDir().mkpath(home());
  QDir().mkpath(dataHome());
  QDir().mkpath(tmp());
  qputenv("HOME", home().toUtf8());
  qputenv("XDG_DATA_HOME", dataHome().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home() + "/.config").toUtf8());
  qputenv("XDG_CACHE_HOME", (home() + "/.cache").toUtf8());
  qputenv("TMPDIR", tmp().toUtf8());
  context_ = std::make_unique<AppContext>();
}

TempHome::~TempHome() {
  // The context goes first, while the variables still point into the temporary home; otherwise its
  // shutdown could resolve paths in the restored one. The folder itself is removed after this
  // body, with the members.
  context_.reset();
  for (const auto& s : saved_) {
    if (s.value)
      qputenv(s.name.constData(), *s.value);
    else
      qunsetenv(s.name.constData());
  }
}

}  // namespace quorvex::test
