// The install location on this platform: the card never shows, a started
// relocation is refused by the scan, a held lease only asks to wait, and
// folders open through the desktop's handler.
#include "screens/signin/install_location.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "signin_fixture.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

using InstallLocation = SigninScreenTest;

// Both ways to ask are checked: the plain question and the factory, which returns null for a fresh
// gate.
TEST_F(InstallLocation, CardNeverShowsHere) {
  InstallGate gate;
  EXPECT_FALSE(installLocationCardShown());
  EXPECT_EQ(installLocationCard(gate), nullptr);
}

TEST_F(InstallLocation, StartedRelocationIsRefusedByTheScan) {
  QTemporaryDir dir;
  const QString contents = dir.path() + "/Quorvex.app/Contents";
  ASSERT_TRUE(QDir().mkpath(contents + "/MacOS"));
  // The file stays empty. The inputs need it to exist but do not depend on its contents, as the
  // assertion below shows.
  QFile plist(contents + "/Info.plist");
  ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
  plist.close();
  // The bundle is derived from the path of the executable: from Quorvex.app/Contents/MacOS/Quorvex
  // it is the folder Quorvex.app.
  const auto inputs = resolveDefaultRelocationInputs(contents + "/MacOS/Quorvex", "7", "1.2.0");
  ASSERT_TRUE(inputs);
  EXPECT_EQ(inputs->bundleName, "Quorvex.app");
  InstallGate gate;
  InstallLease lease;
  LogCapture logs;
  int exits = 0;
  // The three callbacks supply the inputs, show a notice and leave the app. The exit is counted,
  // since a refused relocation must keep the app running.
  runRelocationLauncher(gate, lease, {[&] { return inputs; }, {}, [&] { ++exits; }});
  EXPECT_EQ(gate.phase(), InstallGatePhase::failed);
  EXPECT_EQ(gate.outcome(), RelocateOutcome::failed);
  EXPECT_TRUE(logs.contains("detail=scan status=MacosScanStatus.unknown — refuse auto write"));
  EXPECT_EQ(exits, 0);
  // The lease has to be free again after the refusal, or a later try would be told to wait.
  EXPECT_FALSE(lease.holder());
}

TEST_F(InstallLocation, InputsNeedABundleAndPackageFacts) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.path() + "/Quorvex.app/Contents/MacOS"));
  const QString exe = dir.path() + "/Quorvex.app/Contents/MacOS/Quorvex";
  // The bundle folders alone are not enough.
  EXPECT_FALSE(resolveDefaultRelocationInputs(exe, "7", "1.0"));  // no Info.plist
  EXPECT_FALSE(resolveDefaultRelocationInputs("/usr/share/Quorvex/Quorvex", "7", "1.0"));
  EXPECT_FALSE(resolveDefaultRelocationInputs(exe, "0", "1.0"));
  InstallGate gate;
  InstallLease lease;
  // Without inputs the gate ends as failed and does not stay idle.
  runRelocationLauncher(gate, lease, {[] { return std::optional<RelocationInputs>(); }, {}, {}});
  EXPECT_EQ(gate.phase(), InstallGatePhase::failed);
}

TEST_F(InstallLocation, HeldLeaseAsksToWaitAndKeepsThePhase) {
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});  // checked against the Chinese texts
  InstallGate gate;
  InstallLease lease;
  // Another holder takes the lease first, so the launcher cannot get it. It must neither take the
  // lease over nor release it, as the last check shows.
  ASSERT_TRUE(lease.tryAcquire("mover"));
  QStringList notices;
  runRelocationLauncher(gate, lease,
                        {[] { return std::optional<RelocationInputs>(RelocationInputs{"/x/Quorvex.app", 7, "1", "Quorvex.app"}); },
                         [&](QString t) { notices << t; }, {}});
  EXPECT_EQ(notices, QStringList({QString::fromUtf8("更新正在进行中，请稍候再试")}));
  // The phase stays idle, so waiting does not count as a failed relocation.
  EXPECT_EQ(gate.phase(), InstallGatePhase::idle);
  EXPECT_EQ(lease.holder(), "mover");
}

TEST_F(InstallLocation, OldCopyGuideNamesTheRenameOnlyForAnotherName) {
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});  // checked against the Chinese texts
  // The rename hint depends on this copy's file name compared with the app name plus .app.
  // "Quorvex 2.app" gets the hint; "Quorvex.app" does not, even when the old copy is called
  // Old.app.
  const auto same = buildOldCopyGuide(QStringLiteral("/Applications/Quorvex.app"), "Quorvex", "Quorvex.app");
  EXPECT_EQ(same.text, QString::fromUtf8("请先退出本应用，再把这一份拖进「应用程序」，在提示时选择「替换」。"));
  const auto other = buildOldCopyGuide(QStringLiteral("/Applications/Quorvex.app"), "Quorvex", "Quorvex 2.app");
  EXPECT_TRUE(other.text.contains(QString::fromUtf8("（或把这一份改名为「Quorvex.app」）")));
  const auto elsewhere = buildOldCopyGuide(QStringLiteral("/Applications/Old.app"), "Quorvex", "Quorvex.app");
  EXPECT_FALSE(elsewhere.text.contains(QString::fromUtf8("改名")));
  // A path of blanks counts as no path.
  EXPECT_FALSE(buildOldCopyGuide(QStringLiteral("  "), "Quorvex", "Quorvex.app").path);
}

TEST_F(InstallLocation, OpenPathStartsTheHandlerWithThePathOnly) {
  QList<QStringList> started;
  // Stands in for starting a process: it records the program and its arguments as one list and
  // reports success.
  auto start = [&](const QString& program, const QStringList& args, QString*) {
    started << (QStringList{program} + args);
    return true;
  };
  // An empty path is refused before anything is started.
  EXPECT_FALSE(openPathWithXdgOpen({}, start));
  EXPECT_TRUE(started.isEmpty());
  // The blanks and the semicolon must arrive inside one argument. Splitting the path or passing it
  // through a shell would change the recorded list.
  EXPECT_TRUE(openPathWithXdgOpen("/home/u/my data; rm -rf ~", start));
  EXPECT_EQ(started, QList<QStringList>({{"xdg-open", "/home/u/my data; rm -rf ~"}}));
  LogCapture logs;
  // A starter that fails writes its reason through the pointer. The log line has to name both the
  // path and that reason.
  EXPECT_FALSE(openPathWithXdgOpen("/tmp", [](const QString&, const QStringList&, QString* e) {
    *e = "not found";
    return false;
  }));
  EXPECT_TRUE(logs.contains("[install-dir] open failed for /tmp: not found"));
}

}  // namespace
}  // namespace quorvex::test
