#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QNetworkProxy>

#include "l10n/localized_message.h"
#include "proxy_test_fixture.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/wait.h"
#include "tun_proxy/system_proxy_reapply.h"
#include "tun_proxy/tun_device_migration.h"

namespace quorvex {
namespace {

using test::waitRethrow;

class DeviceMigrationTest : public test::TempHomeTest {
 protected:
  QString device_;
  bool migrate() {
    return waitRethrow(migrateTunDeviceName(
        &home_.context(), [this] { return device_; }, [this](QString d) { device_ = d; }));
  }
};

TEST_F(DeviceMigrationTest, RenamesOnlyTheInheritedNameOnce) {
  struct Case {
    QString before;
    QString after;
    const char* line;
  } cases[] = {
      {"Tandrel", "Quorvex",
       R"([tun-device-migrator] migrating tun.device from "Tandrel" -> "Quorvex")"},
      {"Quorvex", "Quorvex", nullptr},
      {"utun9", "utun9",
       R"([tun-device-migrator] preserving user-set tun.device="utun9" (not "Tandrel", not brand default))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.toStdString());
    test::TempHome home;  // a fresh installation each
    device_ = c.before;
    test::LogCapture logs;
    EXPECT_TRUE(waitRethrow(migrateTunDeviceName(
        &home.context(), [this] { return device_; }, [this](QString d) { device_ = d; })));
    EXPECT_EQ(device_, c.after);
    if (c.line) {
      EXPECT_TRUE(logs.contains(c.line));
    }
    // Done once: a later start leaves even the old name alone.
    device_ = "Tandrel";
    EXPECT_TRUE(waitRethrow(migrateTunDeviceName(
        &home.context(), [this] { return device_; }, [this](QString d) { device_ = d; })));
    EXPECT_EQ(device_, "Tandrel");
  }
}

TEST_F(DeviceMigrationTest, AnUnavailableStoreAbortsWithoutChanges) {
  QFile blocker(home_.root() + "/not-a-folder");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  qputenv("XDG_DATA_HOME", (home_.root() + "/not-a-folder/share").toUtf8());
  device_ = "Tandrel";
  test::LogCapture logs;
  EXPECT_FALSE(migrate());
  EXPECT_EQ(device_, "Tandrel");
  EXPECT_TRUE(logs.contains("[tun-device-migrator] aborted: ", LogLevel::warning));
}

class ReapplyCardTest : public test::SystemProxyTest {
 protected:
  QStringList notices_;
  ReapplyCardTest() {
    loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
    ports().showNotice = [this](const QString& text, std::chrono::milliseconds d) {
      notices_ << QString("%1|%2").arg(text).arg(d.count());
    };
  }
  void setState(ProxyState s) {
    ports().proxyState = [s] { return s; };
  }
};

TEST_F(ReapplyCardTest, GateClosedOnlyTellsTheUser) {
  struct Case {
    const char* name;
    ProxyState state;
    bool tun;
    ConflictState conflict;
    PortOwnership ownership;
  } cases[] = {
      {"stopped", {false, true, {}, 7890, {}}, false, ConflictState::clean, PortOwnership::unknown},
      {"switch off",
       {true, false, {}, 7890, {}},
       false,
       ConflictState::clean,
       PortOwnership::unknown},
      {"tun on", {true, true, {}, 7890, {}}, true, ConflictState::clean, PortOwnership::unknown},
      {"managed",
       {true, true, {}, 7890, {}},
       false,
       ConflictState::managed,
       PortOwnership::unknown},
      {"port taken",
       {true, true, {}, 7890, {}},
       false,
       ConflictState::clean,
       PortOwnership::notOurs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setState(c.state);
    ports().realTunEnabled = [&c] { return c.tun; };
    ports().conflictState = [&c] { return c.conflict; };
    ports().portOwnership = [&c](int) { return c.ownership; };
    notices_.clear();
    SystemProxyReapplyCard card(service());
    test::LogCapture logs;
    waitRethrow(card.reapplySystemProxyFromDiagnostics());
    EXPECT_EQ(notices_, QStringList{"当前不是系统代理模式或端口被占用，已跳过|4000"});
    EXPECT_TRUE(logs.contains("[proxy] diag-reapply skipped — gate closed at click"));
    EXPECT_TRUE(tools_.calls().empty());
  }
}

TEST_F(ReapplyCardTest, ReportsTheOutcomeAndForgetsItWhenThePortChanges) {
  const ProxyState on{true, true, {}, 7890, {}};
  setState(on);
  SystemProxyReapplyCard card(service());
  auto first = card.reapplySystemProxyFromDiagnostics();
  EXPECT_TRUE(card.busy());
  waitRethrow(card.reapplySystemProxyFromDiagnostics());  // a second tap while busy
  waitRethrow(std::move(first));
  EXPECT_FALSE(card.busy());
  EXPECT_EQ(card.lastReapplyOk(), true);
  EXPECT_EQ(notices_, QStringList{"已重新应用系统代理|3000"});
  EXPECT_EQ(gnomeState(), "manual 127.0.0.1:7890");
  EXPECT_EQ(tools_.callsOf("gsettings", "set").size(), 8u);  // one write only

  tools_.failWhen("mode manual");
  waitRethrow(card.reapplySystemProxyFromDiagnostics());
  EXPECT_EQ(card.lastReapplyOk(), false);
  EXPECT_EQ(notices_.back(), "重新应用未完全成功，可改用虚拟网卡，或重启应用 / 电脑后再试|6000");

  card.proxyStateChanged(on, on);
  EXPECT_EQ(card.lastReapplyOk(), false);
  card.proxyStateChanged(on, ProxyState{true, true, {}, 7891, {}});
  EXPECT_EQ(card.lastReapplyOk(), std::nullopt);

  // A card gone from the screen shows nothing.
  tools_.clearRules();
  notices_.clear();
  auto late = card.reapplySystemProxyFromDiagnostics();
  card.dispose();
  waitRethrow(std::move(late));
  EXPECT_TRUE(notices_.isEmpty());
}

}  // namespace
}  // namespace quorvex
