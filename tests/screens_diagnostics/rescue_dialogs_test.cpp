// The local rescue's dialogs over a real window: the actions each help kind
// offers, an unknown folder, the copy notice, and the reset question's
// answers.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "foundation/app_context.h"
#include "screens/diagnostics/local_data_help_dialog.h"
#include "screens/diagnostics/reset_local_data_dialog.h"
#include "support/dialog_probe.h"
#include "support/screen_harness.h"

namespace quorvex::test {
namespace {

class RescueDialogsTest : public ::testing::Test, public ScreenHarness {
 protected:
  void SetUp() override { installScreen(context, "zh_CN", true); }
  void TearDown() override {
    // Open dialogs are closed before the context is uninstalled, so that a coroutine still waiting
    // on an answer can end first, also when a test stopped early on a failed assertion.
    for (DialogRoute* route : DialogRoute::openRoutes(window.get())) route->closeRoute();
    settleEvents();
    uninstallScreen(context);
  }
  // The visible buttons of the open dialog: text and whether enabled.
  QList<std::pair<QString, bool>> buttons() const {
    QList<std::pair<QString, bool>> out;
    if (DialogRoute* route = topDialog(window.get()))
      for (QPushButton* b : route->findChildren<QPushButton*>())
        if (b->isVisible()) out.append({b->text(), b->isEnabled()});
    return out;
  }
  // No dialog and no such label both give an empty text; the check for the reset hint reads that
  // as absent.
  QString label(const char* name) const {
    DialogRoute* route = topDialog(window.get());
    auto* found = route ? route->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
    return found ? found->text() : QString();
  }

  AppContext context;
};

TEST_F(RescueDialogsTest, EachHelpKindOffersItsActions) {
  using B = QList<std::pair<QString, bool>>;
  const B folders = {{"打开安装目录", true}, {"打开数据目录", true}, {"复制数据目录路径", true}};
  struct Case {
    LocalRescueHelpReason kind;
    LocalDataFolders paths;
    B expected;
    bool resetHint;
  };
  // With an unknown data folder the two buttons that need it stay in place but are disabled, while
  // the installation folder can still be opened. The loopback case offers just the closing button
  // although both folders are known.
  const Case cases[] = {
      {LocalRescueHelpReason::localDataWriteFailure, {"/opt/q", "/data/q"}, folders + B{{"我知道了", true}}, true},
      {LocalRescueHelpReason::localConfigUnknown, {"/opt/q", ""},
       B{{"打开安装目录", true}, {"打开数据目录", false}, {"复制数据目录路径", false}, {"我知道了", true}}, true},
      {LocalRescueHelpReason::startupCoreFailure, {"/opt/q", "/data/q"},
       folders + B{{"重新下载安装包", true}, {"我知道了", true}}, false},
      {LocalRescueHelpReason::transportLoopbackBlocked, {"/opt/q", "/data/q"}, B{{"我知道了", true}}, false},
  };
  for (const Case& c : cases) {
    // The actions are left empty, which is enough because the closing button is the only one
    // pressed.
    auto shown = showLocalDataHelpDialog(window.get(), c.kind, c.paths, {});
    settleEvents();
    EXPECT_EQ(buttons(), c.expected) << int(c.kind);
    EXPECT_EQ(label("helpDataPath"), c.paths.data.isEmpty() ? QStringLiteral("<未识别>") : c.paths.data);
    EXPECT_EQ(!label("helpResetHint").isEmpty(), c.resetHint) << int(c.kind);
    dialogButton(window.get(), QStringLiteral("我知道了"))->click();
    settleEvents();
    EXPECT_EQ(topDialog(window.get()), nullptr) << "closed by 我知道了";
  }
}

TEST_F(RescueDialogsTest, CopyingThePathSaysWhetherItWorked) {
  for (bool works : {true, false}) {
    QStringList copied;
    QList<std::pair<QString, int>> notices;
    LocalDataHelpActions actions;
    // The callbacks refer to locals of this round, so the dialog has to be closed before the round
    // ends.
    actions.copyPath = [&](QString path) {
      copied << path;
      return works;
    };
    actions.notice = [&](QString text, int ms) { notices.append({text, ms}); };
    auto shown = showLocalDataHelpDialog(window.get(), LocalRescueHelpReason::localDataWriteFailure,
                                         {"/opt/q", "/data/q"}, actions);
    settleEvents();
    dialogButton(window.get(), QStringLiteral("复制数据目录路径"))->click();
    EXPECT_EQ(copied, QStringList{"/data/q"});
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].first, works ? QStringLiteral("已复制数据目录路径") : QStringLiteral("复制失败,请手动选中上方路径复制"));
    // The notice for a failed copy asks the user to act and stays for 3000 ms, against 2000 ms for
    // a success.
    EXPECT_EQ(notices[0].second, works ? 2000 : 3000);
    dialogButton(window.get(), QStringLiteral("我知道了"))->click();
    settleEvents();
  }
}

// The answer goes out through a pointer, so the test can tell a dialog still open from an answer
// of no. The pointed-to value has to outlive the coroutine; each case ends the dialog before its
// local goes away.
QCoro::Task<> askReset(QPointer<QWidget> window, std::optional<bool>* answer) {
  *answer = co_await showResetLocalDataDialog(window);
}

TEST_F(RescueDialogsTest, OnlyTheConfirmButtonAnswersYes) {
  struct Case {
    const char* press;  // empty: the barrier or Escape
    bool yes;
  };
  for (const Case& c : {Case{"确认重置", true}, Case{"取消", false}, Case{"", false}}) {
    std::optional<bool> answer;
    auto asking = askReset(window.get(), &answer);
    settleEvents();
    if (QString(c.press).isEmpty()) {
      // Closing the route without pressing a button must still resume the waiting coroutine, and
      // with false, so that a dismissed question does not reset anything.
      topDialog(window.get())->closeRoute();
    } else {
      dialogButton(window.get(), QString::fromUtf8(c.press))->click();
    }
    settleEvents();
    ASSERT_TRUE(answer.has_value()) << c.press;
    EXPECT_EQ(*answer, c.yes) << c.press;
  }
}

}  // namespace
}  // namespace quorvex::test
