// The desktop's heal pieces only log; the configuration-failure summary
// picks its sentence from the detail.
#include "screens/signin/startup_heal.h"

#include "signin_fixture.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

using Heal = SigninScreenTest;

// Checks the heal coordinator mainly through its log lines, and the configuration-failure summary
// by comparing whole sentences. A log capture is created before the calls it should see, and lines
// are matched by text, so wording and field order are part of what is tested. The coordinator's
// restart and state come from lambdas passed to its constructor, or are left out. The summary is
// tried both from a ready-made detail and from an error that is first reduced to one.
TEST_F(Heal, SecondNativeReadyOnlyLogsTheDuplicate) {
  TransportHealCoordinator heal;
  LogCapture logs;
  heal.onNativeReady("bound", "1");
  heal.onNativeReady("bound", "2");
  EXPECT_TRUE(logs.contains("[android-startup] received nativeReady stage=bound timestamp=1"));
  // The duplicate line also carries timestamp 2, so the check includes the word received to tell
  // the two lines apart.
  EXPECT_FALSE(logs.contains("received nativeReady stage=bound timestamp=2"));
  EXPECT_TRUE(logs.contains("[android-startup] duplicate nativeReady event ignored (stage=bound timestamp=2)"));
}

TEST_F(Heal, ClearingAnEmptyBudgetSaysNothing) {
  TransportHealCoordinator heal;
  LogCapture logs;
  // Nothing has been used yet, so clearing must not write the line that the second clear below
  // does write.
  heal.clearHealBudget();
  EXPECT_FALSE(logs.contains("heal budget cleared"));
  heal.recordAutomaticHeal(1);
  // Two calls with 1 and 2 must end as 2 used, not as their sum of 3.
  heal.recordAutomaticHeal(2);
  heal.clearHealBudget();
  EXPECT_TRUE(logs.contains("[android-startup] transport-lost heal budget cleared (2 used, reason=user-manual-retry)"));
  EXPECT_EQ(heal.healsUsed(), 0);
}

TEST_F(Heal, ManualRetryRestartsWithItsReason) {
  QStringList reasons;
  // The three lambdas are the restart, which gets the reason and returns whether it worked, the
  // state's name, and the desired flag. The last two appear in the transport-lost line as
  // state=Failed and desired=true.
  TransportHealCoordinator heal({[&](QString r) {
                                   reasons << r;
                                   return true;
                                 },
                                 [] { return QStringLiteral("Failed"); }, [] { return true; }});
  EXPECT_TRUE(heal.restartForManualRetry());
  EXPECT_EQ(reasons, QStringList({"android-user-manual-retry"}));
  LogCapture logs;
  heal.onTransportLost("gone");
  EXPECT_TRUE(logs.contains("[android-startup] transport-lost observed (state=Failed, desired=true, msg=gone)"));
  // Without a restart lambda the retry returns false instead of calling an empty function.
  EXPECT_FALSE(TransportHealCoordinator().restartForManualRetry());
}

TEST_F(Heal, ConfigSummaryByDetail) {
  // Replaces the English tables the fixture installed, since the expected sentences are Chinese.
  loadMessageCatalog({QStringLiteral("zh_CN"), std::nullopt, std::nullopt});
  // Follows the sentence in the rows with a rejected item, and in no other row.
  const QString hint = QString::fromUtf8("能直接处理时下面会给出按钮；否则请保留完整错误联系客服。");
  struct Case {
    ConfigLoadDetail detail;
    QString text;
  };
  // A rejected item decides first: the last three rows have the numbers 0, 2 and 1 and still get
  // the item's sentence. Without one the number decides, 5 giving the unknown source and 1 the
  // line's own configuration. Only at 0 does the rule origin choose between legacy, normal and
  // generated.
  const Case cases[] = {
      {{5, RuleOrigin::normal, std::nullopt}, QString::fromUtf8("错误来源暂不能确认，请保留完整错误并联系客服。")},
      {{1, RuleOrigin::normal, std::nullopt}, QString::fromUtf8("原线路配置部分出现错误，请保留完整错误并联系客服。")},
      {{0, RuleOrigin::legacyDb, std::nullopt}, QString::fromUtf8("一条本机附加规则未能加载，可以检查原文并选择处理。")},
      {{0, RuleOrigin::normal, std::nullopt},
       QString::fromUtf8("本机自定义规则未能加载，请按下面操作检查，或保留完整错误联系客服。")},
      {{0, RuleOrigin::generated, std::nullopt}, QString::fromUtf8("本机生成的规则未能加载，请保留完整错误并联系客服。")},
      {{0, RuleOrigin::normal, RejectedItem::hosts}, QString::fromUtf8("配置里的 Hosts 有一项内核不接受。") + hint},
      {{2, RuleOrigin::normal, RejectedItem::dnsPrefix}, QString::fromUtf8("配置里有一项网络地址内核不接受。") + hint},
      {{1, RuleOrigin::normal, RejectedItem::dns}, QString::fromUtf8("配置里的 DNS 设置有一项内核不接受。") + hint},
  };
  for (const Case& c : cases) EXPECT_EQ(configLoadFailureSummary(c.detail), c.text);

  // The headline of a refused configuration, from its error.
  CoreConfigError legacy;
  legacy.source = RuleFailureOrigin::local;
  legacy.originKind = LocalRuleFailureKind::legacyDb;
  CoreConfigError base;
  base.source = RuleFailureOrigin::base;
  CoreConfigError hosts;
  // The source is left at its default, which alone gives the unknown-source sentence checked
  // above; the hosts kind must win over it.
  hosts.dnsKind = CoreDnsErrorKind::hosts;
  EXPECT_EQ(configLoadFailureSummary(legacy), QString::fromUtf8("一条本机附加规则未能加载，可以检查原文并选择处理。"));
  EXPECT_EQ(configLoadFailureSummary(base), QString::fromUtf8("原线路配置部分出现错误，请保留完整错误并联系客服。"));
  EXPECT_EQ(configLoadFailureSummary(CoreConfigError{}), QString::fromUtf8("错误来源暂不能确认，请保留完整错误并联系客服。"));
  EXPECT_EQ(configLoadFailureSummary(hosts), QString::fromUtf8("配置里的 Hosts 有一项内核不接受。") + hint);
}

}  // namespace
}  // namespace quorvex::test
