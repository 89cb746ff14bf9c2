// The chained proxy page over the real service and exit file.
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "chain_fixture.h"
#include "screens/chain/proxy_chain_page.h"
#include "screens/chain/quick_fill_card.h"
#include "ui_common/rows/switch_control.h"

namespace quorvex::test {
namespace {

const char* kSocks = "{name: home, type: socks5, server: s.example, port: 1080}";
const char* kHttp = "{name: web, type: http, server: h.example, port: 8080}";
const char* kSs = "{type: ss, server: s.example, port: 8388, cipher: aes-256-gcm, password: pw}";

class ProxyChainPageTest : public ChainScreenTest {
 public:
  ProxyChainPage* open() {
    auto* page = show(new ProxyChainPage(chainPorts()));
    EXPECT_TRUE(eventually([page] { return page->isLoaded(); }));
    return page;
  }
  void paste(ProxyChainPage* page, const char* text) { page->yamlBox()->setPlainText(QString::fromUtf8(text)); }
  bool idle(ProxyChainPage* page) {
    return eventually([page] { return !page->isBusy() && !page->isTesting(); });
  }
  QString toast(ProxyChainPage* page) { return page->messageBar()->text(); }
};

TEST_F(ProxyChainPageTest, AnHttpExitAsksAboutUdpEveryTimeAndSavesOnlyWhenAccepted) {
  ProxyChainPage* page = open();
  paste(page, kHttp);
  page->saveExitNodeFromPaste();
  ASSERT_TRUE(eventually([this] { return topRoute() != nullptr; }));
  EXPECT_EQ(topTitle(), u8("HTTP 出口不支持 UDP"));
  ASSERT_TRUE(press("返回修改"));
  ASSERT_TRUE(idle(page));
  EXPECT_EQ(chain->current(), ExitNodeRecord{});
  EXPECT_TRUE(page->yamlErrorLabel()->text().startsWith(u8("未保存本次配置。可在上方填写服务商提供的 SOCKS5 地址")));

  page->saveExitNodeFromPaste();
  ASSERT_TRUE(eventually([this] { return topRoute() != nullptr; }));
  ASSERT_TRUE(press("接受风险并保存"));
  ASSERT_TRUE(idle(page));
  EXPECT_TRUE(chain->current().allowUdpDirect);
  EXPECT_EQ(chain->current().displayName, "web");
  EXPECT_TRUE(page->savedCard()->isVisible());
  EXPECT_TRUE(page->udpWarning()->isVisible());
  EXPECT_TRUE(page->udpWarning()->text().startsWith(u8("此出口不支持 UDP")));
  EXPECT_TRUE(page->yamlBox()->toPlainText().isEmpty());
  // Off: nothing to apply, only the hint to switch it on.
  EXPECT_EQ(reapplies, 0);
  EXPECT_EQ(toast(page), u8("已保存。如要使用，请打开顶部「启用链式代理」开关"));
}

TEST_F(ProxyChainPageTest, WhetherTheUdpQuestionComesDependsOnTheProtocol) {
  struct Case {
    const char* yaml;
    const char* dialog;  // "" when none opens
  };
  ProxyChainPage* page = open();
  for (const Case& c : std::vector<Case>{{kSocks, ""}, {kSs, "这份配置没有开启 UDP"}}) {
    SCOPED_TRACE(c.yaml);
    paste(page, c.yaml);
    page->saveExitNodeFromPaste();
    settleEvents();
    if (*c.dialog) {
      ASSERT_TRUE(eventually([this] { return topRoute() != nullptr; }));
      EXPECT_EQ(topTitle(), u8(c.dialog));
      ASSERT_TRUE(press("返回修改"));
    }
    ASSERT_TRUE(idle(page));
    EXPECT_EQ(topRoute(), nullptr);
  }
  EXPECT_EQ(chain->current().type, "socks5");
  EXPECT_FALSE(chain->current().allowUdpDirect);
}

TEST_F(ProxyChainPageTest, ASecondPressWhileSavingIsToldToWait) {
  ProxyChainPage* page = open();
  paste(page, kSs);
  page->saveExitNodeFromPaste();
  page->saveExitNodeFromPaste();
  EXPECT_EQ(toast(page), u8("正在处理上一个操作，请稍候"));
  ASSERT_TRUE(eventually([this] { return topRoute() != nullptr; }));
  press("返回修改");
}

TEST_F(ProxyChainPageTest, SwitchingOnAsksFirstAndTheReapplyRunsAfterThePageClosed) {
  waitRethrow(chain->saveNode("home", "socks5", "s.example", 1080,
                              ConfigValue{{"type", "socks5"}, {"server", "s.example"}, {"port", 1080}, {"udp", true}},
                              false));
  ProxyChainPage* page = open();
  page->chainSwitch()->click();
  ASSERT_TRUE(eventually([this] { return topRoute() != nullptr; }));
  EXPECT_EQ(topTitle(), u8("确认启用链式代理？"));
  QPushButton* yes = dialogButton(window.get(), u8("我明白了，启用"));
  ASSERT_NE(yes, nullptr);
  yes->click();
  ASSERT_TRUE(eventually([this] { return reapplies == 1; }));
  EXPECT_TRUE(chain->current().enabled);
  EXPECT_EQ(page->messageBar()->text(), u8("已启用：到「线路」页选择「🏠 自定义出口」"));

  // Closed while a save of the enabled exit is being written: the reapply
  // still follows, with no page left to tell.
  paste(page, kSocks);
  holdKey = true;
  page->saveExitNodeFromPaste();
  ASSERT_TRUE(eventually([this] { return keyGate != nullptr; }));
  delete page;
  keyGate->finish();
  ASSERT_TRUE(eventually([this] { return reapplies == 2; }));
  EXPECT_EQ(chain->current().server, "s.example");
}

TEST_F(ProxyChainPageTest, AnHttpExitWithoutUdpDirectCannotBeSwitchedOnWithoutResaving) {
  waitRethrow(chain->saveNode("web", "http", "h.example", 8080,
                              ConfigValue{{"type", "http"}, {"server", "h.example"}, {"port", 8080}}, false));
  ProxyChainPage* page = open();
  page->chainSwitch()->click();
  settleEvents();
  EXPECT_EQ(topRoute(), nullptr);
  EXPECT_TRUE(toast(page).startsWith(u8("这个出口需要重新保存才能启用")));
  EXPECT_FALSE(page->chainSwitch()->isChecked());
  EXPECT_FALSE(chain->current().enabled);
}

TEST_F(ProxyChainPageTest, TheTestNeedsAConnectionAndTheSwitchAndRecordsItsTime) {
  waitRethrow(chain->saveNode("home", "socks5", "s.example", 1080,
                              ConfigValue{{"type", "socks5"}, {"server", "s.example"}, {"port", 1080}, {"udp", true}},
                              false));
  ProxyChainPage* page = open();
  started = false;
  page->testChain();
  EXPECT_EQ(page->statusLabel()->text(), u8("请先在仪表盘连接后再测试"));
  started = true;
  page->testChain();
  EXPECT_EQ(page->statusLabel()->text(), u8("请先打开顶部「启用链式代理」开关，再点击测试"));
  EXPECT_EQ(probes, 0);

  waitRethrow(chain->setEnabled(true));
  probeAnswer = {false, u8("链路探测失败：a：超时；b：超时")};
  page->testChain();
  ASSERT_TRUE(idle(page));
  EXPECT_EQ(page->statusLabel()->text(), probeAnswer.message);
  EXPECT_FALSE(chain->current().lastTestEpochMs);
  probeAnswer = {true, u8("链路连通")};
  page->testChain();
  ASSERT_TRUE(eventually([this] { return chain->current().lastTestEpochMs.has_value(); }));
  EXPECT_EQ(*chain->current().lastTestEpochMs, 1772845500000);
  EXPECT_EQ(probes, 2);
}

TEST_F(ProxyChainPageTest, ClearingLeavesNoFileAndKeepsTextTypedMeanwhile) {
  waitRethrow(chain->saveNode("home", "socks5", "s.example", 1080,
                              ConfigValue{{"type", "socks5"}, {"server", "s.example"}, {"port", 1080}, {"udp", true}},
                              false));
  ProxyChainPage* page = open();
  paste(page, "before");
  page->deleteExitNode();
  ASSERT_TRUE(eventually([this] { return topRoute() != nullptr; }));
  EXPECT_EQ(topTitle(), u8("清除已配置节点"));
  paste(page, "typed meanwhile");
  ASSERT_TRUE(press("删除"));
  ASSERT_TRUE(idle(page));
  EXPECT_EQ(page->yamlBox()->toPlainText(), "typed meanwhile");
  EXPECT_EQ(toast(page), u8("已清除链式代理配置"));
  EXPECT_EQ(reapplies, 1);
  EXPECT_FALSE(page->savedCard()->isVisible());
  EXPECT_TRUE(QDir(home.supportDir() + "/profiles").entryList(QDir::Files).isEmpty());
}

TEST_F(ProxyChainPageTest, AQuickFillLineBecomesTheYamlThatSaves) {
  ProxyChainPage* page = open();
  ProxyQuickFillCard* quick = page->quickFill();
  quick->lineField()->setText(QStringLiteral("socks5://u:p%40ss@s.example:1080"));
  quick->recognizeProxyLine();
  EXPECT_TRUE(quick->isExpanded());
  EXPECT_EQ(quick->passwordField()->text(), "p@ss");
  EXPECT_EQ(quick->messageLabel()->text(), u8("已识别，请核对后点「填入下方」"));
  quick->fillYamlFromQuickForm();
  EXPECT_FALSE(quick->isExpanded());
  EXPECT_TRUE(page->yamlBox()->toPlainText().contains(QStringLiteral("password: \"p@ss\"")));
  page->saveExitNodeFromPaste();
  ASSERT_TRUE(idle(page));
  EXPECT_EQ(chain->current().server, "s.example");
  EXPECT_EQ(chain->current().rawProxyFields["password"], "p@ss");
}

}  // namespace
}  // namespace quorvex::test
