#include <gtest/gtest.h>

#include "l10n/localized_message.h"
#include "support/temp_home.h"
#include "proxy_chain/exit_node_parse.h"
#include "proxy_chain/proxy_line_parse.h"
#include "support/printing.h"

namespace quorvex {
namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

const char* kUnrecognised =
    "认不出这行内容。支持的形态:\n  socks5://用户名:密码@主机:端口\n  主机:端口:用户名:密码\n  主机:端口\n"
    "(密码里含冒号或 @ 时,请用带 :// 的完整形态)";
const char* kBadPort = "端口无效,应为 1-65535 的整数";

// The parsers' messages in a Chinese interface.
class ProxyLineTest : public test::TempHomeTest {
 protected:
  void SetUp() override { loadMessageCatalog({QStringLiteral("zh_CN"), std::nullopt, std::nullopt}); }
};

TEST_F(ProxyLineTest, EachFormGivesItsFieldsOrItsMessage) {
  struct Case {
    QString line;
    const char* message;  // "" for a recognised line
    std::optional<QString> protocol = std::nullopt;
    QString host = {};
    int port = 0;
    std::optional<QString> user = std::nullopt;
    std::optional<QString> pass = std::nullopt;
  };
  const std::optional<QString> socks = QStringLiteral("socks5"), http = QStringLiteral("http");
  const std::vector<Case> cases = {
      {"  ", "请粘贴代理地址"},
      {"socks5://u:p@1.2.3.4:1080", "", socks, "1.2.3.4", 1080, "u", "p"},
      {"socks5h://u:p:q@w@h.example:1080/path", "", socks, "h.example", 1080, "u", "p:q@w"},
      {"HTTP://h.example:8080", "", http, "h.example", 8080},
      {"socks://%41b:p%25@h:1", "", socks, "h", 1, "Ab", "p%"},
      {"socks5://u:p%@h:1", "", socks, "h", 1, "u", "p%"},  // a lone percent stays
      {"socks5://u:%E4%BD%A0@h:1", "", socks, "h", 1, "u", u8("你")},
      {"socks5://u:%FF@h:1", "", socks, "h", 1, "u", "%FF"},  // not UTF-8: kept
      {"h.example:1080", "", std::nullopt, "h.example", 1080},
      {"h.example:1080:%41:p", "", std::nullopt, "h.example", 1080, "%41", "p"},  // never decoded
      {"h.example:1080:u:p:q", kUnrecognised},
      {"h.example:1080:u", kUnrecognised},
      {"h.example", kUnrecognised},
      {"h.example:1080::p", "认证信息不完整。格式应为 主机:端口:用户名:密码"},
      {"[2001:db8::1]:1080", "", std::nullopt, "2001:db8::1", 1080},
      {"2001:db8::1:1080", kUnrecognised},
      {"socks5://2001:db8::1:1080", "IPv6 地址必须写成 [地址]:端口,例如 [2001:db8::1]:1080"},
      {"socks5://[2001:db8::1:1080", "IPv6 地址缺少右方括号"},
      {"socks5://[2001:db8::1]", "缺少端口"},
      {"socks5://h.example", "缺少端口"},
      {"socks5://", "缺少主机与端口"},
      {"socks5://:1080", "缺少主机"},
      {"socks5://h:1080?x=1", kBadPort},
      {"socks5://h:0", kBadPort},
      {"socks5://h:65536", kBadPort},
      {"socks5://user@h:1", "认证信息不完整:只有用户名没有密码"},
      {"socks5://:p@h:1", "认证信息不完整:用户名与密码必须成对"},
      {"vless://x@h:1\nsocks5://u:p@h:2", "认不出这一行的协议。智能粘贴目前只认 socks5 / http(s);如果你一次粘了多条代理,请只粘一条"},
      {"socks5://u:p@h:1 trailing words", "", socks, "h", 1, "u", "p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    const ProxyLineParseResult r = parseProxyLine(c.line);
    if (*c.message) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.message, u8(c.message));
      continue;
    }
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.protocol, c.protocol);
    EXPECT_EQ(r.needsProtocol, !c.protocol.has_value());
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.port, c.port);
    EXPECT_EQ(r.username, c.user);
    EXPECT_EQ(r.password, c.pass);
  }
}

// An English interface gets the messages in English.
TEST_F(ProxyLineTest, TheMessagesSpeakTheInterfacesLanguage) {
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  EXPECT_EQ(parseProxyLine(QStringLiteral("   ")).message, QStringLiteral("Paste a proxy address"));
  EXPECT_EQ(parseProxyLine(QStringLiteral("socks5://h.example:99999")).message,
            QStringLiteral("The port is not valid: it must be an integer from 1 to 65535"));
}

TEST_F(ProxyLineTest, TheLengthLimitIsTwoThousandFortyEight) {
  const QString head = QStringLiteral("h.example:1080 ");
  const QString exact = head + QString(kMaxProxyLineLength - head.size(), QLatin1Char('x'));
  EXPECT_TRUE(parseProxyLine(QStringLiteral("  ") + exact + QStringLiteral("  ")).ok);
  EXPECT_EQ(parseProxyLine(exact + QLatin1Char('x')).message,
            u8("内容过长。智能粘贴只认一行代理地址,整段配置请用下面的 YAML 输入框"));
}

class QuickFormTest : public test::TempHomeTest {
 protected:
  void SetUp() override { loadMessageCatalog({QStringLiteral("zh_CN"), std::nullopt, std::nullopt}); }
};

TEST_F(QuickFormTest, TheFormBecomesYamlTheExitParserAccepts) {
  struct Case {
    QuickForm form;
    const char* error;  // "" when YAML is built
    const char* yaml = "";
  };
  const std::optional<QString> socks = QStringLiteral("socks5"), http = QStringLiteral("http");
  const std::vector<Case> cases = {
      {{std::nullopt, false, "h", "1"}, "请先选择协议(SOCKS5 / HTTP)"},
      {{socks, false, " ", "1"}, "请填写主机"},
      {{socks, false, "h", "080800"}, "端口最多 5 位"},
      {{socks, false, "h", "8a"}, "端口无效,应为 1-65535 的整数"},
      {{socks, false, "h", "70000"}, "端口无效,应为 1-65535 的整数"},
      {{socks, true, " h.example ", "08080"}, "", "name: \"h.example\"\ntype: socks5\nserver: \"h.example\"\nport: 8080"},
      {{http, true, "h", "443", "u", "p:@#\"x"}, "",
       "name: \"h\"\ntype: http\nserver: \"h\"\nport: 443\nusername: \"u\"\npassword: \"p:@#\\\"x\"\ntls: true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    const QuickFormYaml out = buildQuickFormYaml(c.form);
    if (*c.error) {
      EXPECT_FALSE(out.yaml);
      EXPECT_EQ(out.error, u8(c.error));
      continue;
    }
    ASSERT_TRUE(out.yaml);
    EXPECT_EQ(*out.yaml, c.yaml);
    const ExitNodeParseResult parsed = parseExitNodeText(*out.yaml);
    EXPECT_TRUE(parsed.ok) << parsed.message.toStdString();
    if (!c.form.password.isEmpty()) {
      EXPECT_EQ(parsed.node["password"], c.form.password.toStdString());
    }
  }
  // A user name alone still writes both lines; the exit parser names what is missing.
  const QuickFormYaml halfAuth = buildQuickFormYaml({socks, false, "h", "1", "u", ""});
  ASSERT_TRUE(halfAuth.yaml);
  EXPECT_EQ(parseExitNodeText(*halfAuth.yaml).message, u8("socks5 节点填了用户名却没有密码"));
}

}  // namespace
}  // namespace quorvex
