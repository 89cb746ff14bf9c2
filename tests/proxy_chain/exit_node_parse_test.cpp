#include <gtest/gtest.h>

#include "config_build/chain_injection.h"
#include "l10n/localized_message.h"
#include "proxy_chain/exit_node_parse.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

// The messages as a Chinese interface shows them.
class ExitNodeParse : public test::TempHomeTest {
 protected:
  void SetUp() override { loadMessageCatalog({QStringLiteral("zh_CN"), std::nullopt, std::nullopt}); }
};

const char* kShape = "无法识别为单个节点。请确认粘贴的是一段 Clash 节点配置（含 type/server/port 字段）";
const char* kPort = "port 字段无效，应为 1-65535 的整数";

// Each input with the message it gets ("" for a pass).
TEST_F(ExitNodeParse, EveryRuleHasItsOwnMessage) {
  struct Case {
    std::string input;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"   ", "请粘贴一段 YAML 节点配置"},
      {"{type: ss, server: [", "YAML 格式不合法："},
      {"proxies: [{type: ss, server: a, port: 1, cipher: c, password: p}, {type: ss, server: b, port: 2}]", kShape},
      {"proxies: []", kShape},
      {"type: ss\nserver: a", kShape},  // no port key: the shape, not the port
      {"- {type: ss, server: a, cipher: c, password: p}", kPort},
      {"42", kShape},
      {"- 1", kShape},
      {"{type: '', server: a, port: 1}", "缺少 type 字段"},
      {"{type: hysteria2, server: a, port: 1}",
       "暂不支持的协议类型「hysteria2」，目前仅支持 http / socks5 / ss / trojan / vmess。其他协议在链式代理下不稳定，已在客户端禁用。"},
      {"{type: ss, server: [a], port: 1}", "server 必须是字符串(域名或 IP,别写成列表 / 对象)"},
      {"{type: ss, server: '  ', port: 1}", "缺少 server 字段"},
      {"{type: ss, server: a, port: 8388.0, cipher: c, password: p}", kPort},
      {"{type: ss, server: a, port: 0, cipher: c, password: p}", kPort},
      {"{type: ss, server: a, port: 65536, cipher: c, password: p}", kPort},
      {"{type: ss, server: a, port: true, cipher: c, password: p}", kPort},
      {"{type: ss, server: a, port: '8388', cipher: c, password: p}", ""},
      {"{type: ss, server: a, port: ' 0x20D4 ', cipher: c, password: p}", ""},
      {"{type: SS, server: a, port: 8388, cipher: ' ', password: p}", ""},
      {"{type: ss, server: a, port: 1, password: p}", "shadowsocks 节点缺少 cipher 字段"},
      {"{type: ss, server: a, port: 1, cipher: c, password: ~}", "shadowsocks 节点缺少 password 字段"},
      {"{type: trojan, server: a, port: 1}", "trojan 节点缺少 password 字段"},
      {"{type: trojan, server: a, port: 1, password: 123}", ""},
      {"{type: vmess, server: a, port: 1}", "vmess 节点缺少 uuid 字段"},
      {"{type: socks5, server: a, port: 1, tfo: 1}", "socks5 节点的 tfo 必须是 true 或 false"},
      {"{type: http, server: a, port: 1, sni: 1}", "http 节点的 sni 必须是字符串"},
      {"{type: socks5, server: a, port: 1, routing-mark: x}", "socks5 节点的 routing-mark 必须是整数"},
      {"{type: http, server: a, port: 1, headers: [a]}", "http 节点的 headers 必须是键值对"},
      {"{type: http, server: a, port: 1, headers: {X-A: b, X-B: 2}}", "http 节点 headers 里「X-B」的值必须是字符串"},
      {"{type: socks5, server: a, port: 1, username: u, password: 123456}",
       "socks5 节点的 password 必须是字符串(纯数字请加引号,如 password: \"123456\")"},
      {"{type: socks5, server: a, port: 1, username: u, password: [1]}", "socks5 节点的 password 必须是字符串"},
      {"{type: socks5, server: a, port: 1, username: u, password: '123456'}", ""},
      {"{type: socks5, server: a, port: 1, username: u}", "socks5 节点填了用户名却没有密码"},
      {"{type: http, server: a, port: 1, password: p}", "http 节点填了密码却没有用户名"},
      {"{type: socks5, server: a, port: 1, udp: }", "socks5 节点的 udp 字段必须是 true 或 false"},
      {"{type: socks5, server: a, port: 1, tls: }", "socks5 节点的 tls 字段必须是 true 或 false"},
      {"{type: http, server: a, port: 1, udp: yes}", "http 节点的 udp 必须是 true 或 false"},
      {"{type: http, server: a, port: 1, udp: }", "http 节点的 udp 字段必须是 true 或 false"},
      {"{type: http, server: a, port: 1, udp: true}",
       "HTTP 代理不支持 UDP,请删掉 udp 字段或改成 false。(HTTP 出口只承载 TCP;保存时会问你是否接受 UDP 走本机直连)"},
      {"{type: http, server: a, port: 1, tls: }", "http 节点的 tls 字段必须是 true 或 false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const ExitNodeParseResult r = parseExitNodeText(QString::fromStdString(c.input));
    const QString expected = u8(c.message);
    if (expected.isEmpty()) {
      EXPECT_TRUE(r.ok) << r.message.toStdString();
    } else {
      EXPECT_FALSE(r.ok);
      // The reader's own text follows the syntax message.
      EXPECT_TRUE(expected.endsWith(u8("：")) ? r.message.startsWith(expected) : r.message == expected)
          << r.message.toStdString();
      EXPECT_EQ(r.port, 0);
      EXPECT_TRUE(r.node.empty());
    }
  }
}

TEST_F(ExitNodeParse, TheLengthLimitCountsTheTrimmedText) {
  const QString node = QStringLiteral("{type: ss, server: a, port: 1, cipher: c, password: p}");
  const QString padded = node + QString(kMaxExitNodeTextLength - node.size(), QLatin1Char(' ')) + QStringLiteral("#");
  ASSERT_EQ(padded.size(), kMaxExitNodeTextLength + 1);
  EXPECT_EQ(parseExitNodeText(padded).message, u8("内容过长，请只粘贴单个节点（≤ 16 KB）"));
  QString exact = node + QStringLiteral(" #") + QString(kMaxExitNodeTextLength - node.size() - 2, QLatin1Char('x'));
  ASSERT_EQ(exact.size(), kMaxExitNodeTextLength);
  EXPECT_TRUE(parseExitNodeText(QStringLiteral("\n  ") + exact + QStringLiteral("  \n")).ok);
  EXPECT_FALSE(parseExitNodeText(exact + QStringLiteral("x")).ok);
}

TEST_F(ExitNodeParse, TheNormalisedNodeIsTheOneTheInjectionNames) {
  struct Case {
    const char* input;
    const char* node;
    const char* displayName;
  };
  const std::vector<Case> cases = {
      {"proxies:\n  - {name: ' Home ', type: SOCKS5, server: ' h.example ', port: '1080', dialer-proxy: x}",
       R"({"name":"🏠 自定义出口节点","type":"socks5","server":"h.example","port":1080,"udp":true})", "Home"},
      {"{type: socks5, server: h, port: 1, udp: false}",
       R"({"type":"socks5","server":"h","port":1,"udp":false,"name":"🏠 自定义出口节点"})", "h"},
      {"{type: http, server: h, port: 1, udp: false, username: u, password: p}",
       R"({"type":"http","server":"h","port":1,"username":"u","password":"p","name":"🏠 自定义出口节点"})", "h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const ExitNodeParseResult r = parseExitNodeText(QString::fromUtf8(c.input));
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.node.dump(), c.node);
    EXPECT_EQ(r.displayName, c.displayName);
    EXPECT_EQ(r.node["name"], kExitNodeName);
  }
}

TEST_F(ExitNodeParse, ASyntaxErrorIsLoggedWithItsPositionAndNeverTheText) {
  test::TempHome home;
  test::LogCapture log;
  const ExitNodeParseResult r = parseExitNodeText(QStringLiteral("password: s3cret\n  bad: [indent"));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(log.contains(u8("[proxy-chain] 粘贴内容 YAML 解析失败: ")));
  EXPECT_TRUE(log.contains(QStringLiteral(" at line ")));
  EXPECT_FALSE(log.contains(QStringLiteral("s3cret")));
}

// An English interface gets the same rules in English.
TEST_F(ExitNodeParse, TheMessagesSpeakTheInterfacesLanguage) {
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  struct Case {
    const char* input;
    const char* message;
  };
  for (const Case& c : {Case{"   ", "Paste the YAML configuration of a node"},
                        Case{"{type: ss, server: a, port: 70000}", "The port field is not valid: it must be an integer from 1 to 65535"},
                        Case{"{type: ss, server: a, port: 1, password: p}", "The shadowsocks node lacks the cipher field"},
                        Case{"{type: socks5, server: a, port: 1, username: u}", "The socks5 node has a user name but no password"}}) {
    const ExitNodeParseResult r = parseExitNodeText(QString::fromUtf8(c.input));
    EXPECT_FALSE(r.ok) << c.input;
    EXPECT_EQ(r.message, QString::fromUtf8(c.message)) << c.input;
  }
}

}  // namespace
}  // namespace quorvex
