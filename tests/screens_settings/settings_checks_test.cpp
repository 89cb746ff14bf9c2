// The settings fields' checks: the length guard first, then emptiness, the
// form and the range, each at its edges.
#include <gtest/gtest.h>

#include "screens/settings/settings_checks.h"
#include "settings_fixture.h"
#include "support/printing.h"

namespace quorvex::test {
namespace {

using Check = std::function<std::optional<QString>(const QString&)>;

// Runs the checks of the settings fields as tables of input text and expected error. The first
// test brings the checks that need just the text under one signature, so a single loop can call
// them; a lambda supplies the label that webAddressError also wants. The second test calls
// portFieldError directly, because its verdict also depends on the other port fields, on whether
// the field may be off and on the controller's port. Rows compare the exact message, which shows
// which check spoke first when several would fail.
struct Case {
  const char* name;
  Check check;
  QString text;
  std::optional<QString> error;  // none: accepted
};

// The test bodies open no page; the fixture is needed for the Chinese tables, since the expected
// messages are Chinese.
class SettingsChecksTest : public SettingsScreenTest {};

TEST_F(SettingsChecksTest, EachFieldKeepsItsLimitsAndCheckOrder) {
  const Check keepAlive = keepAliveError;
  const Check url = [](const QString& t) { return webAddressError(t, QStringLiteral("测试链接")); };
  const Check listen = listenError;
  const Check range = fakeIpRangeError;
  const Check code = geoipCodeError;
  // Each arg() call fills the lowest numbered marker left, so the limit must come first and the
  // actual length second: arg(10).arg(11).
  const QString over = QStringLiteral("超过 %1 字符上限（当前 %2）");
  // The prefix has 18 characters, so 18 + 2030 gives exactly 2048, the longest accepted address;
  // one more "x" makes the refused 2049.
  const QString longUrl = QStringLiteral("https://a.example/") + QString(2048 - 18, QLatin1Char('x'));
  ASSERT_EQ(longUrl.size(), 2048);
  // Limits are tested from both sides where a row pair exists, such as 32767 and 32768. The listen
  // row adds ":53" to 253 letters to reach 256, one over its limit.
  const Case cases[] = {
      {"keep-alive 1", keepAlive, "1", std::nullopt},
      {"keep-alive 32767", keepAlive, "32767", std::nullopt},
      {"keep-alive 0", keepAlive, "0", QStringLiteral("间隔需为 1-32767 秒")},
      {"keep-alive 32768", keepAlive, "32768", QStringLiteral("间隔需为 1-32767 秒")},
      {"keep-alive letters", keepAlive, "3a", QStringLiteral("间隔必须为数字")},
      {"keep-alive empty", keepAlive, "", QStringLiteral("间隔不能为空")},
      // Eleven characters: the length guard speaks before the number check.
      {"keep-alive 11 chars", keepAlive, "abcdefghijk", over.arg(10).arg(11)},
      {"url https", url, "https://www.gstatic.com/generate_204", std::nullopt},
      {"url http", url, "http://example.com", std::nullopt},
      {"url 2048", url, longUrl, std::nullopt},
      {"url 2049", url, longUrl + "x", over.arg(2048).arg(2049)},
      {"url capitals", url, "HTTPS://example.com", QStringLiteral("测试链接必须为URL")},
      {"url ftp", url, "ftp://example.com/geo.dat", QStringLiteral("测试链接必须为URL")},
      {"url without host", url, "https://", QStringLiteral("测试链接必须为URL")},
      {"url other scheme", url, "file:///etc/passwd", QStringLiteral("测试链接必须为URL")},
      {"url empty", url, "", QStringLiteral("测试链接不能为空")},
      {"listen v4", listen, "0.0.0.0:1053", std::nullopt},
      {"listen v6", listen, "[::1]:53", std::nullopt},
      {"listen host only", listen, "0.0.0.0", QStringLiteral("请输入地址和端口，例如 0.0.0.0:1053")},
      {"listen port 0", listen, "127.0.0.1:0", QStringLiteral("请输入地址和端口，例如 0.0.0.0:1053")},
      {"listen port 65536", listen, "127.0.0.1:65536", QStringLiteral("请输入地址和端口，例如 0.0.0.0:1053")},
      {"listen 256 chars", listen, QString(253, QLatin1Char('a')) + ":53", over.arg(255).arg(256)},
      {"range v4", range, "198.18.0.1/16", std::nullopt},
      {"range v6", range, "fc00::/18", std::nullopt},
      {"range no mask", range, "198.18.0.1", QStringLiteral("请输入网段，例如 198.18.0.1/16")},
      {"range 65 chars", range, QString(65, '1'), over.arg(64).arg(65)},
      {"code CN", code, "CN", std::nullopt},
      {"code three letters", code, "CHN", QStringLiteral("请输入两位国家代码，例如 CN")},
      {"code 17 chars", code, QString(17, 'C'), over.arg(16).arg(17)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.check(c.text), c.error) << c.name;
}

TEST_F(SettingsChecksTest, PortsTreatEmptyOrZeroFurtherFieldsAsOff) {
  // The range message puts a space after the label and the other labelled messages do not, so the
  // expected texts differ on purpose.
  const QString label = QStringLiteral("端口");
  // others holds the texts of the other port fields as typed. optional says whether empty or 0
  // means off: with false, "" is reported as empty and "0" as out of range. controller has a value
  // just while the external controller is open, so 9090 is refused with it and accepted without.
  const struct {
    const char* name;
    QString text;
    QStringList others;
    bool optional;
    std::optional<int> controller;
    std::optional<QString> error;
  } cases[] = {
      {"mixed in range", "7890", {"", "0", "", ""}, false, std::nullopt, std::nullopt},
      {"low edge", "1024", {}, false, std::nullopt, std::nullopt},
      {"high edge", "49151", {}, false, std::nullopt, std::nullopt},
      {"below", "1023", {}, false, std::nullopt, QStringLiteral("端口 必须在 1024 到 49151 之间")},
      {"above", "49152", {}, false, std::nullopt, QStringLiteral("端口 必须在 1024 到 49151 之间")},
      {"six digits first", "123456", {}, true, std::nullopt, QStringLiteral("端口最多 5 位")},
      {"mixed may not be off", "", {}, false, std::nullopt, QStringLiteral("端口不能为空")},
      {"mixed 0 is out of range", "0", {}, false, std::nullopt, QStringLiteral("端口 必须在 1024 到 49151 之间")},
      {"further empty is off", "", {"7890"}, true, std::nullopt, std::nullopt},
      {"further 0 is off", "0", {"7890", "0"}, true, std::nullopt, std::nullopt},
      // Two listeners off are no duplicate of each other.
      {"two off fields", "0", {"7890", "", "0", ""}, true, std::nullopt, std::nullopt},
      {"duplicate", "7891", {"7890", "7891"}, true, std::nullopt, QStringLiteral("请输入不同的端口")},
      {"letters", "78a", {}, true, std::nullopt, QStringLiteral("端口必须为数字")},
      {"the open controller's port", "9090", {"7890"}, true, 9090, QStringLiteral("该端口已被外部控制器占用")},
      {"the controller closed", "9090", {"7890"}, true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(portFieldError(c.text, label, c.others, c.optional, c.controller), c.error) << c.name;
  // Empty text becomes 0, the same value that stands for an off port.
  EXPECT_EQ(portFieldValue(""), 0);
  EXPECT_EQ(portFieldValue("7891"), 7891);
}

}  // namespace
}  // namespace quorvex::test
