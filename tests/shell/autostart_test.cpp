// The autostart entry as a real file under a temporary home: its text with
// a quoted Exec path, removal, no rewrite when it already exists, and the
// debounced follower of the setting.
#include <gtest/gtest.h>

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include "shell/desktop/autostart.h"
#include "state/app_debouncer.h"
#include "state/state_container.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so a missing entry shows up in the caller
// as a text mismatch.
QString readAll(const QString& path) {
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  return QString::fromUtf8(file.readAll());
}

using AutostartTest = TempHomeTest;

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  Autostart autostart(QStringLiteral("Quorvex"), QStringLiteral("/opt/My Apps/Quorvex"));
  EXPECT_EQ(autostart.entryPath(), home_.home() + "/.config/autostart/Quorvex.desktop");
  EXPECT_FALSE(autostart.isEnabled());
  EXPECT_TRUE(waitRethrow(autostart.enable()));
  // The program path holds a space, so its Exec value stands in double quotes. The whole file is
  // compared, so key order and the final newline count too.
  EXPECT_EQ(readAll(autostart.entryPath()),
            "[Desktop Entry]\nType=Application\nName=Quorvex\nComment=Quorvex startup script\n"
            "Exec=\"/opt/My Apps/Quorvex\"\nStartupNotify=false\nTerminal=false\n");
  EXPECT_TRUE(waitRethrow(autostart.disable()));
  EXPECT_FALSE(QFileInfo::exists(autostart.entryPath()));
  // Disabling again with the entry already gone still reports true.
  EXPECT_TRUE(waitRethrow(autostart.disable()));
}

TEST(DesktopExecQuoteTest, QuotesAndEscapesWhatTheEntryFormatReserves) {
  // Two layers of escaping meet here. Quoting puts a backslash before a reserved character, and
  // the entry's string rules then double each backslash: $HOME becomes \$HOME and ends as \\$HOME,
  // while the single backslash in a\b ends as four. A percent sign is doubled because it starts a
  // field code in Exec, and an empty program stays visible as a pair of quotes.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"/usr/share/Quorvex/Quorvex", "/usr/share/Quorvex/Quorvex"},
               {"/opt/a b", "\"/opt/a b\""},
               {"/opt/$HOME", "\"/opt/\\\\$HOME\""},
               {"/opt/say\"hi\"", "\"/opt/say\\\\\"hi\\\\\"\""},
               {"/opt/100%", "\"/opt/100%%\""},
               {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
               {"", "\"\""}};
  for (const auto& c : cases) EXPECT_EQ(desktopExecQuote(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST_F(AutostartTest, SyncLeavesAMatchingEntryUntouched) {
  Autostart autostart(QStringLiteral("Quorvex"), QStringLiteral("/usr/bin/quorvex"));
  // QFile does not create parent folders, and nothing has called enable() yet to make this one.
  QDir().mkpath(home_.home() + "/.config/autostart");
  QFile existing(autostart.entryPath());
  existing.open(QIODevice::WriteOnly);
  // Text that enable() would not write, so a rewrite could not go unnoticed.
  existing.write("user's own entry\n");
  existing.close();
  waitRethrow(syncAutostart(&autostart, true));
  EXPECT_EQ(readAll(autostart.entryPath()), "user's own entry\n");
  // Turning the setting off removes the entry even though its text is the user's.
  waitRethrow(syncAutostart(&autostart, false));
  EXPECT_FALSE(autostart.isEnabled());
}

TEST_F(AutostartTest, OnAndOffWithinTheDebounceLeavesTheEntryAsItWas) {
  auto& clock = FakeClock::install(home_.context());
  StateContainer state;
  AppDebouncer debouncer(&clock);
  Autostart autostart(QStringLiteral("Quorvex"), QStringLiteral("/usr/bin/quorvex"));
  // Declared last and so destroyed first, while the state, debouncer and autostart it was given
  // still exist.
  AutostartFollower follower(state, debouncer, &autostart);
  auto set = [&state](bool on) {
    // The whole settings value is copied, changed and set back, which keeps the other settings as
    // they were.
    auto settings = state.appSettingProvider.value();
    settings.autoLaunch = on;
    state.appSettingProvider.set(settings);
  };
  set(true);
  clock.advance(300ms);
  set(false);
  // The off at 300 ms replaces the pending on, and 1000 ms more is well past the 600 ms delay.
  clock.advance(1000ms);
  EXPECT_FALSE(autostart.isEnabled());
  set(true);
  // One millisecond short of the delay; the next advance completes the 600 ms.
  clock.advance(599ms);
  EXPECT_FALSE(autostart.isEnabled());
  clock.advance(1ms);
  // The clock only sets the write going. The event loop has to run in real time until the file is
  // there.
  EXPECT_TRUE(QTest::qWaitFor([&] { return autostart.isEnabled(); }, 5000));
}

TEST_F(AutostartTest, WithoutAHomeNothingIsWritten) {
  qputenv("HOME", "");
  Autostart homeless(QStringLiteral("Quorvex"), QStringLiteral("/usr/bin/quorvex"));
  EXPECT_TRUE(homeless.entryPath().isEmpty());
  // With no path to write to, enable() reports false and does not throw.
  EXPECT_FALSE(waitRethrow(homeless.enable()));
}

// The entry of an installed client starts the launcher on the PATH; a
// client run from anywhere else starts itself.
TEST_F(AutostartTest, AnInstalledClientsEntryStartsTheLauncher) {
  const QString root = home_.home() + "/root";
  const QString installed = root + "/usr/share/Quorvex/Quorvex";
  const QString launcher = root + "/usr/bin/quorvex";
  QDir().mkpath(root + "/usr/share/Quorvex");
  QDir().mkpath(root + "/usr/bin");
  QDir().mkpath(root + "/build/bin");
  // Opening for writing creates both programs as empty files, so the links below lead to something
  // that exists.
  for (const QString& program : {installed, root + "/build/bin/Quorvex"}) {
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const struct {
    const char* name;
    QString running;
    // Relative to the launcher's own folder, usr/bin: ../share/Quorvex/Quorvex ends at the
    // installed program, ../../build/bin/Quorvex at the one in the build tree.
    QString linkTarget;  // empty: no launcher
    QString want;
  } cases[] = {
      {"installed, launcher leads to it", installed, "../share/Quorvex/Quorvex", launcher},
      {"build tree, launcher of an installed copy", root + "/build/bin/Quorvex", "../share/Quorvex/Quorvex",
       root + "/build/bin/Quorvex"},
      {"installed, no launcher", installed, "", installed},
      {"installed, launcher leads elsewhere", installed, "../../build/bin/Quorvex", installed},
  };
  for (const auto& c : cases) {
    // QFile::link fails when the name is taken, so the link of the previous case goes first. This
    // removes the link, not its target.
    QFile::remove(launcher);
    if (!c.linkTarget.isEmpty()) {
      ASSERT_TRUE(QFile::link(c.linkTarget, launcher)) << c.name;
    }
    // The launcher is wanted only when its link ends at the very program that is running.
    EXPECT_EQ(autostartProgram(c.running, launcher), c.want) << c.name;
  }
}

}  // namespace
}  // namespace quorvex::test
