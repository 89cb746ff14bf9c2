// The start-up failure screen over real widgets: the advice in the loaded
// language, three buttons and a menu for the rest, headings only with
// something under them, actions disabled without their folder, the
// technical details and the catalogue's advice when none came.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "diagnostics/recovery/core_recovery_manager.h"
#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "screens/diagnostics/startup_error_window.h"
#include "ui_common/page/popup_menu.h"
#include "support/dialog_probe.h"
#include "support/screen_harness.h"

namespace quorvex::test {
namespace {

class StartupErrorWindowTest : public ::testing::Test, public ScreenHarness {
 protected:
  void SetUp() override { installScreen(context, "zh_CN", true); }
  void TearDown() override { uninstallScreen(context); }

  StartupErrorActions actions(QString installDir = QStringLiteral("/opt/quorvex")) {
    StartupErrorActions a;
    a.exit = [this] { ++exits; };
    a.copyText = [this](QString text) {
      copied << text;
      return true;
    };
    a.openFolder = [this](QString path) {
      opened << path;
      return true;
    };
    a.installDir = [installDir] { return installDir; };
    a.contactSupport = [] {};
    a.notice = [this](QString text) { notices << text; };
    return a;
  }
  static QStringList buttons(QWidget& window) {
    QStringList out;
    if (auto* row = window.findChild<QWidget*>(QStringLiteral("startupActions")))
      for (QPushButton* b : row->findChildren<QPushButton*>()) out << b->text();
    return out;
  }

  AppContext context;
  int exits = 0;
  QStringList copied, opened, notices;
};

TEST_F(StartupErrorWindowTest, ShowsTheAdviceAndButtonsOfTheLoadedLanguage) {
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  StartupErrorWindow window(StartupErrorScreenInput{QStringLiteral("core missing"), QString(), coreMissingAdvice(), std::nullopt}, actions());
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("title"))->text(), "The core program cannot be found");
  QWidget* step = window.findChild<QWidget*>(QStringLiteral("step"));
  ASSERT_NE(step, nullptr);
  bool quarantine = false;
  for (QLabel* l : step->findChildren<QLabel*>())
    quarantine = quarantine || l->text().startsWith("Check your security software's quarantine");
  EXPECT_TRUE(quarantine);
  auto* open = window.findChild<QPushButton*>(QStringLiteral("openInstallFolder"));
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->text(), "Open install folder");
  // Nothing of the screen's own stays Chinese, the details included.
  window.findChild<QPushButton*>(QStringLiteral("startupDetailsToggle"))->click();
  EXPECT_EQ(window.windowTitle(), "Quorvex could not start");
  const QStringList chinese = chineseTexts(&window);
  EXPECT_TRUE(chinese.isEmpty()) << chinese.join(u'\n').toStdString();
}

TEST_F(StartupErrorWindowTest, ThreeButtonsAndTheRestInTheMenu) {
  StartupFailureAnalysis advice;
  advice.title = QStringLiteral("无法打开数据库");
  for (auto kind : {StartupFailureActionKind::openInstallFolder, StartupFailureActionKind::openDataFolder,
                    StartupFailureActionKind::copyDiagnostics, StartupFailureActionKind::contactSupport,
                    StartupFailureActionKind::exit})
    advice.actions << startupFailureAction(kind);
  StartupErrorWindow window(StartupErrorScreenInput{QStringLiteral("open failed"), QString(), advice, std::nullopt}, actions(QString()));
  window.show();
  settleEvents();
  EXPECT_EQ(buttons(window), (QStringList{advice.actions[0].label, advice.actions[1].label, advice.actions[2].label}));
  EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("openInstallFolder"))->isEnabled()) << "no install folder";
  EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("openDataFolder"))->isEnabled()) << "no data folder";
  EXPECT_TRUE(window.findChild<QPushButton*>(QStringLiteral("copyDiagnostics"))->isEnabled());
  auto* more = window.findChild<QToolButton*>(QStringLiteral("startupMoreActions"));
  ASSERT_NE(more, nullptr);
  more->click();
  settleEvents();
  // The menu lists the fourth and fifth actions; choosing the last exits.
  PopupRoute* menu = PopupRoute::current(&window);
  ASSERT_NE(menu, nullptr);
  QStringList entries;
  PopupMenuRow* last = nullptr;
  for (PopupMenuRow* row : menu->findChildren<PopupMenuRow*>()) {
    entries << row->spec().label;
    last = row;
  }
  EXPECT_EQ(entries, (QStringList{advice.actions[3].label, advice.actions[4].label}));
  ASSERT_NE(last, nullptr);
  emit last->activated();
  settleEvents();
  EXPECT_EQ(exits, 1);
  // No heading stands without items.
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("causesHeading")), nullptr);
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("stepsHeading")), nullptr);
}

TEST_F(StartupErrorWindowTest, ActionsReportTheirOutcome) {
  StartupFailureAnalysis advice = coreMissingAdvice();
  advice.redactedDigest = QStringLiteral("digest");
  StartupErrorWindow window(StartupErrorScreenInput{QStringLiteral("x"), QString(), advice, QStringLiteral("/data/q")}, actions());
  window.run(StartupFailureActionKind::copyDiagnostics);
  window.run(StartupFailureActionKind::openInstallFolder);
  window.run(StartupFailureActionKind::openDataFolder);
  EXPECT_EQ(copied, QStringList{"digest"});
  EXPECT_EQ(opened, (QStringList{"/opt/quorvex", "/data/q"}));
  EXPECT_EQ(notices.first(), "诊断信息已复制到剪贴板");
  EXPECT_EQ(notices[1], "已打开安装目录");
}

TEST_F(StartupErrorWindowTest, DetailsAndTheCatalogueAdviceWithoutOne) {
  StartupErrorWindow window(StartupErrorScreenInput{QStringLiteral("token=abc boom"), QString(), std::nullopt, std::nullopt}, actions());
  window.show();
  settleEvents();
  EXPECT_FALSE(window.advice().title.isEmpty()) << "the catalogue's advice";
  EXPECT_EQ(window.advice().stage, StartupStage::unknown);
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("startupTechnicalDetails")), nullptr);
  window.findChild<QPushButton*>(QStringLiteral("startupDetailsToggle"))->click();
  settleEvents();
  EXPECT_TRUE(window.detailsOpen());
  auto* line = window.findChild<QLabel*>(QStringLiteral("startupDetailsLine"));
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->text().startsWith("阶段: unknown  |  分类: "));
}

TEST_F(StartupErrorWindowTest, EmptyNamesKeepTheDetailsLine) {
  QWidget* panel = technicalDetailsPanel(QString(), QString(), QString());
  EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("startupDetailsLine"))->text(), "阶段:   |  分类: ");
  delete panel;
}

}  // namespace
}  // namespace quorvex::test
