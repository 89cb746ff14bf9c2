// The browser opener over real launcher programs: a clean exit opened the
// page, an error exit or a missing launcher did not, and a launcher still in
// front after the wait has started a browser.
#include "platform/browser_open.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "support/log_capture.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

QString launcher(const QTemporaryDir& dir, const char* name, const char* body) {
  const QString path = dir.filePath(QString::fromLatin1(name));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray("#!/bin/sh\n") + body + "\n");
  file.close();
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

TEST(BrowserOpenTest, OnlyACleanExitOrALauncherStillInFrontCountsAsOpened) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString seen = dir.filePath("seen");
  struct Case {
    const char* name;
    QByteArray body;
    bool opened;
    const char* logged;
  };
  const QList<Case> cases = {
      {"ok", "echo \"$1\" > " + seen.toUtf8(), true, nullptr},
      // xdg-open's answer when no program handles the address.
      {"none", "exit 3", false, "[browser] "},
      {"front", "sleep 5", true, nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    const bool opened = waitRethrow(openInDesktopBrowser(QStringLiteral("https://example.test/user"),
                                                         std::chrono::milliseconds(400),
                                                         launcher(dir, c.name, c.body.constData())));
    EXPECT_EQ(opened, c.opened) << c.name;
    EXPECT_LT(clock.elapsed(), 3000) << c.name << " never waits past its patience";
    if (c.logged) {
      EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged) + dir.filePath(c.name) + " gave exit code 3")) << c.name;
    }
  }
  QFile shown(seen);
  ASSERT_TRUE(shown.open(QIODevice::ReadOnly));
  EXPECT_EQ(shown.readAll().trimmed(), "https://example.test/user") << "the address is the one argument";

  LogCapture log;
  EXPECT_FALSE(waitRethrow(openInDesktopBrowser(QStringLiteral("https://example.test/"), std::chrono::milliseconds(400),
                                                dir.filePath("missing"))));
  EXPECT_TRUE(log.contains("could not be started"));
}

}  // namespace
}  // namespace quorvex::test
