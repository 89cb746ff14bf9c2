// The security-software trust guidance: guides per product name, the
// instruction for one and for several products, and the dialog per product
// list and folder paths.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "foundation/app_context.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "screens/diagnostics/trust_dialog.h"
#include "support/dialog_probe.h"
#include "support/screen_harness.h"
#include "ui_common/dialogs/dialog_route.h"

namespace quorvex::test {
namespace {

class TrustGuideTest : public ::testing::Test {
 protected:
  void SetUp() override { loadMessageCatalog(*parseLocaleSetting(QStringLiteral("zh_CN"))); }
  AppContext context;
};

TEST_F(TrustGuideTest, KnownNamesOnlyWhenExact) {
  const QString generic = QStringLiteral("打开主界面,找到\"信任区 / 白名单 / 排除项\",添加文件夹");
  struct Case {
    const char* name;
    QString expected;
  };
  const Case cases[] = {
      {"火绒安全", QStringLiteral("右上角\"菜单\" → \"信任区\" → 添加文件夹")},
      {"金山毒霸", QStringLiteral("\"设置中心 → 安全防护 → 信任设置\",或首页\"闪电杀毒 → 信任区\" → 添加")},
      {"360安全卫士", generic},  // one blank short
      {"", generic},
  };
  for (const Case& c : cases) EXPECT_EQ(trustGuide(QString::fromUtf8(c.name)), c.expected) << c.name;
}

TEST_F(TrustGuideTest, InstructionsForOneAndForSeveral) {
  EXPECT_EQ(trustInstructions({QStringLiteral("火绒安全")}),
            "在「火绒安全」的\"信任区 / 白名单\"里把 Quorvex 设为信任:右上角\"菜单\" → \"信任区\" → 添加文件夹;"
            "设置后重启 Quorvex。");
  const QString several = trustInstructions({QStringLiteral("火绒安全"), QStringLiteral("360 杀毒")});
  const QStringList lines = several.split(u'\n');
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], "检测到多个安全软件,请逐个把 Quorvex 设为信任:");
  EXPECT_TRUE(lines[1].startsWith("· 「火绒安全」:"));
  EXPECT_TRUE(lines[2].startsWith("· 「360 杀毒」:"));
  EXPECT_EQ(lines[3], "设置后重启 Quorvex。");
}

class TrustDialogTest : public ::testing::Test, public ScreenHarness {
 protected:
  void SetUp() override { installScreen(context, "zh_CN", true); }
  void TearDown() override {
    for (DialogRoute* route : DialogRoute::openRoutes(window.get())) route->closeRoute();
    settleEvents();
    uninstallScreen(context);
  }
  QLabel* label(const char* name) const {
    DialogRoute* route = topDialog(window.get());
    return route ? route->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
  }
  AppContext context;
};

TEST_F(TrustDialogTest, PerProductListAndFolders) {
  struct Case {
    QStringList products;
    QString dataDir;
    int productLines;
  };
  const Case cases[] = {
      {{}, QStringLiteral("/home/a/.local/share/Quorvex"), 0},
      {{QStringLiteral("火绒安全"), QStringLiteral("360 杀毒")}, QString(), 2},
      {{QString()}, QString(), 0},
  };
  for (const Case& c : cases) {
    QStringList opened;
    showTrustDialog(window.get(), c.products, QStringLiteral("/opt/quorvex"), c.dataDir, [&opened](QString path) {
      opened << path;
      return true;
    });
    settleEvents();
    DialogRoute* route = topDialog(window.get());
    ASSERT_TRUE(route);
    EXPECT_EQ(bool(label("trustOthers")), c.productLines > 0);
    if (c.productLines) {
      EXPECT_EQ(label("trustOthers")->text().left(21), "你的电脑上还装了 火绒安全、360 杀毒。");
    }
    EXPECT_EQ(int(route->findChildren<QLabel*>(QStringLiteral("trustProductGuide")).size()), c.productLines);
    EXPECT_EQ(label("trustDataDir")->text(), c.dataDir.isEmpty() ? QStringLiteral("<未识别>") : c.dataDir);
    auto* data = route->findChild<QPushButton*>(QStringLiteral("trustOpenData"));
    EXPECT_EQ(data->isEnabled(), !c.dataDir.isEmpty());
    route->findChild<QPushButton*>(QStringLiteral("trustOpenInstall"))->click();
    EXPECT_EQ(opened, QStringList{"/opt/quorvex"});
    EXPECT_EQ(topDialog(window.get()), route) << "the folder buttons leave the dialog open";
    route->findChild<QPushButton*>(QStringLiteral("trustOk"))->click();
    settleEvents();
  }
}

// In the other languages nothing of the dialog is left in Chinese but the
// products' own names and menu entries.
TEST_F(TrustDialogTest, OtherLanguagesShowNoChineseOfTheirOwn) {
  // Japanese writes kanji too: English and Russian show what was left.
  for (const char* locale : {"en", "ru"}) {
    SCOPED_TRACE(locale);
    loadMessageCatalog(*parseLocaleSetting(QString::fromLatin1(locale)));
    showTrustDialog(window.get(), {}, QStringLiteral("/opt/quorvex"), QString(), [](QString) { return true; });
    settleEvents();
    DialogRoute* route = topDialog(window.get());
    ASSERT_TRUE(route);
    const QStringList chinese = chineseTexts(route);
    EXPECT_TRUE(chinese.isEmpty()) << chinese.join(u'\n').toStdString();
    route->findChild<QPushButton*>(QStringLiteral("trustOk"))->click();
    settleEvents();
  }
  loadMessageCatalog(*parseLocaleSetting(QStringLiteral("en")));
  const QString one = trustInstructions({QStringLiteral("火绒安全")});
  EXPECT_TRUE(one.startsWith("In the \"Trust zone / Whitelist\" of “火绒安全”, mark Quorvex as trusted: ")) << one.toStdString();
  EXPECT_TRUE(one.endsWith("; then restart Quorvex.")) << one.toStdString();
}

}  // namespace
}  // namespace quorvex::test
