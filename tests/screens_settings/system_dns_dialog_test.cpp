// The question before the system DNS switch turns on.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>

#include "screens/settings/system_dns_dialog.h"
#include "settings_fixture.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// Opens the confirmation over the fixture's window and checks its wording, its fit and the answer
// it gives. confirmSystemDns returns a task that stays pending while the dialog is up, so a test
// holds the task, settles the events, acts on the top route and only then awaits the result.
// labelText reads texts by object name from that same top route and yields a marker text when the
// route or label is absent, so a comparison fails instead of crashing.
class SystemDnsDialogTest : public SettingsScreenTest {
 public:
  QString labelText(const char* name) const {
    auto* label = topRoute() ? topRoute()->findChild<QLabel*>(QLatin1String(name)) : nullptr;
    return label ? label->text() : QStringLiteral("<missing>");
  }
};

TEST_F(SystemDnsDialogTest, ShowsTheWarningAndTheAdvice) {
  auto asking = confirmSystemDns(window.get());
  settle();
  ASSERT_NE(topRoute(), nullptr);
  auto* card = topRoute()->findChild<DialogCard*>();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->titleLabel()->text(), "启用 使用系统 DNS");
  auto* icon = card->findChild<QLabel*>(QStringLiteral("systemDnsIcon"));
  ASSERT_NE(icon, nullptr);
  EXPECT_FALSE(icon->pixmap().isNull());
  EXPECT_TRUE(labelText("systemDnsBody").contains("DNS-over-HTTPS"));
  EXPECT_EQ(labelText("systemDnsWarningTitle"), "家用 / 普通 WiFi 谨慎打开！");
  EXPECT_EQ(labelText("systemDnsWarningText"), "普通网络下打开会失去运营商 DNS 防污染保护，部分网站可能被劫持。");
  EXPECT_EQ(labelText("systemDnsAdviceTitle"), "建议：");
  EXPECT_EQ(labelText("systemDnsAdvice"),
            "• 家用 / 移动网络 / 普通 WiFi → 关闭\n• 公司 / 校园 / 酒店 / 受管控网络 → 开启\n"
            "• 不确定时 → 先开启，离开受限网络后回到本页关闭");
  // The whole card fits inside the window, its wrapped texts included.
  EXPECT_TRUE(window->rect().contains(card->geometry()));
  // The layout states the height its wrapped texts need at the card's real width; a lower card
  // would cut lines off.
  EXPECT_GE(card->height(), card->layout()->totalHeightForWidth(card->width()));
  // Closing without a value settles the pending question, which the await below then reads as
  // false.
  topRoute()->close(std::nullopt);
  EXPECT_FALSE(waitRethrow(std::move(asking)));
}

TEST_F(SystemDnsDialogTest, OnlyTheConfirmButtonAnswersYes) {
  struct Case {
    const char* name;
    std::function<void(SystemDnsDialogTest&)> answer;
    bool expected;
  };
  const QList<Case> cases = {
      {"confirm", [](SystemDnsDialogTest& t) { t.dialogButton("我知道了，启用")->click(); }, true},
      {"cancel", [](SystemDnsDialogTest& t) { t.dialogButton("取消")->click(); }, false},
      {"barrier", [](SystemDnsDialogTest& t) { t.topRoute()->close(std::nullopt); }, false},
  };
  // The cases share one window, so each has to leave no route behind, or the next one could find
  // the buttons of an old dialog.
  for (const Case& c : cases) {
    auto asking = confirmSystemDns(window.get());
    settle();
    ASSERT_NE(dialogButton("我知道了，启用"), nullptr) << c.name;
    ASSERT_NE(dialogButton("取消"), nullptr) << c.name;
    c.answer(*this);
    EXPECT_EQ(waitRethrow(std::move(asking)), c.expected) << c.name;
    settle();
    EXPECT_TRUE(routes().isEmpty()) << c.name;
  }
}

}  // namespace
}  // namespace quorvex::test
