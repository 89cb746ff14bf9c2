// The account page: what it shows for the signed-in user, the developer-mode
// taps on the version row, and the manual update check.
#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QLabel>

#include "account_fixture.h"
#include "foundation/app_version.h"
#include "foundation/async/shared_task.h"
#include "screens/account/account_page.h"
#include "support/log_capture.h"
#include "ui_common/rows/list_item.h"

namespace quorvex::test {
namespace {

// Builds a real AccountPage from a set of ports and page entries, shows it in the harness window
// and reads it back through widget object names. A test signs in and changes its ports first, then
// calls open(), which hands both over and lets pending events run before anything is checked. Taps
// go to the version and update rows, and their effect is read from the page, the pushed pages, the
// captured log or the UpdateStatus service. Time comes from the fixture's fake clock, so day
// counts and tap gaps are exact.
class AccountPageTest : public AccountScreenTest {
 protected:
  std::unique_ptr<AccountPage> open() { return open(accountPorts()); }
  std::unique_ptr<AccountPage> open(AccountScreenPorts ports) {
    auto page = std::make_unique<AccountPage>(std::move(ports), entries(), window.get());
    page->resize(window->size());
    page->show();
    settle();
    return page;
  }
  // The entries as the compositions add them, out of the page's order.
  AccountEntries entries() {
    // The places are added as traffic, failover, wifi, update, while the tests expect wifi,
    // version, update, failover, traffic. The page must therefore order rows by AccountEntryPlace
    // and not by the order of the add calls.
    AccountEntries out;
    out.add(AccountEntryPlace::trafficSource, QStringLiteral("traffic"), [](QWidget* parent) {
      return accountPageEntry(AccountEntryPlace::trafficSource, [] { return new QWidget; }, parent);
    });
    out.add(AccountEntryPlace::failoverDiagnostics, QStringLiteral("failover"), [this](QWidget* parent) {
      return accountPageEntry(AccountEntryPlace::failoverDiagnostics, failoverPage, parent);
    });
    // The factory captures the fixture and reads wifiPage when the row is built, so a test has to
    // assign wifiPage before it calls open().
    out.add(AccountEntryPlace::trustedWifi, QStringLiteral("wifi"), [this](QWidget* parent) {
      return accountPageEntry(AccountEntryPlace::trustedWifi, wifiPage, parent);
    });
    out.add(AccountEntryPlace::checkUpdate, QStringLiteral("update"),
            [](QWidget* parent) { return accountUpdateEntry(parent); });
    return out;
  }
  // The rows' names in the order they stand, top to bottom.
  static QStringList rowsInOrder(QWidget* page) {
    // Pairs compare by y first, so sorting gives the order on screen, and rows at the same height
    // fall back to their names. Positions are mapped to the page because rows can sit in different
    // cards. They mean something only after layout, which open() has let run.
    QList<QPair<int, QString>> found;
    for (ListItem* item : page->findChildren<ListItem*>())
      if (item->isVisibleTo(page)) found.append({item->mapTo(page, QPoint(0, 0)).y(), item->objectName()});
    std::sort(found.begin(), found.end());
    QStringList out;
    for (const auto& [y, name] : found) out << name;
    return out;
  }
  std::function<QWidget*()> wifiPage;
  std::function<QWidget*()> failoverPage = [] { return new QWidget; };
  static QString labelText(QWidget* page, const char* name) {
    auto* label = page->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
  }
  static ListItem* row(QWidget* page, const char* name) { return page->findChild<ListItem*>(QString::fromLatin1(name)); }
  static QStringList notices(const LogCapture& logs) {
    QStringList out;
    // A notice is read from its log line: everything after the first "message: " is kept, even if
    // the notice contains that marker again. The result keeps the order of the log, which the
    // countdown checks rely on.
    for (const QString& line : logs.lines())
      if (line.contains(QStringLiteral("message: "))) out << line.section(QStringLiteral("message: "), 1);
    return out;
  }
};

TEST_F(AccountPageTest, SignedOutShowsOnlyTheNotice) {
  auto page = open();
  EXPECT_EQ(labelText(page.get(), "accountSignedOut"), "未登录");
  // The cards and the sign-out button must not exist at all; a hidden widget would still be found
  // here and fail the test.
  EXPECT_EQ(page->findChild<QWidget*>("accountStatusCard"), nullptr);
  EXPECT_EQ(page->findChild<QWidget*>("accountInfoCard"), nullptr);
  EXPECT_EQ(page->findChild<QPushButton*>("accountSignOut"), nullptr);
}

TEST_F(AccountPageTest, StatusCardLinesFollowExpiryAndBlock) {
  struct Case {
    const char* what;
    qint64 expire;  // relative to now, seconds; 0: none
    QString status;
    bool blocked;
    QString statusLine;
    QString secondLine;
  };
  // Plan expiry is in seconds and the clock in milliseconds, hence the division.
  const qint64 now = clock->nowMs() / 1000;
  const QList<Case> cases = {
      {"usable with expiry", 10 * 86400 + 5, "active", false,
       "到期时间: " + QDateTime::fromSecsSinceEpoch(now + 10 * 86400 + 5).date().toString("yyyy-MM-dd"), "剩余 10 天"},
      {"usable without expiry", 0, "active", false, "长期可用", "长期可用"},
      {"expiring today", 3600, "active", false, "到期时间: " + QDateTime::fromSecsSinceEpoch(now + 3600).date().toString("yyyy-MM-dd"),
       "今天到期"},
      {"disabled", 10 * 86400, "disabled", true, "账户停用", "<none>"},
  };
  for (const Case& c : cases) {
    UserInfo user = sampleUser();
    // Zero is passed on unchanged because it stands for a plan without expiry; adding it to now
    // would make a plan that expires this second.
    user.planExpire = c.expire ? now + c.expire : 0;
    user.accountStatus = c.status;
    signIn(user);
    auto page = open();
    // The plan code names the plan; the service's name only for codes it has no label for.
    EXPECT_EQ(labelText(page.get(), "accountPlanLabel"), "个人套餐") << c.what;
    EXPECT_EQ(labelText(page.get(), "accountStatusLine"), c.statusLine) << c.what;
    EXPECT_EQ(labelText(page.get(), "accountRemaining"), c.secondLine) << c.what;
    EXPECT_EQ(page->findChild<QWidget*>("accountTrafficCard") != nullptr, !c.blocked) << c.what;
  }
}

TEST_F(AccountPageTest, TrafficColumnsClampTheRemainder) {
  struct Case {
    qint64 used, total;
    QString usedText, totalText, leftText;
  };
  // The LL suffix makes this 64-bit arithmetic; 120 GB in bytes does not fit into 32 bits.
  const qint64 gb = 1024LL * 1024 * 1024;
  // The remainder is total minus used, but not below zero: 100 - 1.5 gives 98.5 GB, while 120 used
  // of 100 gives 0 B instead of -20 GB. A total of zero also leaves 0 B whatever was used.
  const QList<Case> cases = {
      {3 * gb / 2, 100 * gb, "1.5 GB", "100 GB", "98.5 GB"},
      {120 * gb, 100 * gb, "120 GB", "100 GB", "0 B"},
      {5 * gb, 0, "5 GB", "0 B", "0 B"},
  };
  for (const Case& c : cases) {
    UserInfo user = sampleUser();
    user.transferUsed = c.used;
    user.transferTotal = c.total;
    signIn(user);
    AccountScreenPorts ports = accountPorts();
    // The lines decide whether traffic is shown; here it always is.
    ports.describeStatus = [this](const UserInfo& u) {
      AccountStatusView view = fallbackAccountStatus(u, clock->nowMs() / 1000);
      view.showTraffic = true;
      return view;
    };
    auto page = open(ports);
    EXPECT_EQ(labelText(page.get(), "accountTrafficUsed"), c.usedText);
    EXPECT_EQ(labelText(page.get(), "accountTrafficTotal"), c.totalText);
    EXPECT_EQ(labelText(page.get(), "accountTrafficLeft"), c.leftText);
  }
}

TEST_F(AccountPageTest, InfoRowsShowEmailVersionAndOpenTrustedWifi) {
  signIn(sampleUser());
  AccountScreenPorts ports = accountPorts();
  ports.appVersion = [] { return QStringLiteral("1.4.2"); };
  ports.buildNumber = [] { return QStringLiteral("118"); };
  // The replaced pushPage only records the pointer and takes no ownership, so the test deletes
  // this widget itself at the end.
  auto* wifi_page = new QWidget;
  wifiPage = [wifi_page] { return wifi_page; };
  QList<QWidget*> pushed;
  ports.pushPage = [&pushed](QWidget*, QWidget* page) { pushed << page; };
  auto page = open(ports);
  // The email and version rows come from the page itself, the other two from entries(). The two
  // diagnostics rows are absent because developer mode is off.
  EXPECT_EQ(rowsInOrder(page.get()),
            (QStringList{"account-email", "account-trusted-wifi-entry", "account-version", "account-check-update"}));
  EXPECT_EQ(row(page.get(), "account-email")->subtitleLabel()->text(), "mei@example.com");
  EXPECT_EQ(row(page.get(), "account-version")->subtitleLabel()->text(), "Quorvex v1.4.2+118");
  ListItem* wifi = row(page.get(), "account-trusted-wifi-entry");
  ASSERT_NE(wifi, nullptr);
  // The title is spelled with U+2011, the non-breaking hyphen; a plain hyphen would look the same
  // and fail the comparison.
  EXPECT_EQ(wifi->titleLabel()->text(), QString::fromUtf8("可信 Wi\u2011Fi"));
  wifi->tap();
  EXPECT_EQ(pushed, QList<QWidget*>{wifi_page});
  delete wifi_page;
}

// Without ports of its own the version row reads the version set at start
// from the build settings.
TEST_F(AccountPageTest, TheVersionRowShowsTheBuildSettingsVersionAndBuild) {
  // The application version is global to the process, so the old value is kept and put back for
  // the tests that run afterwards.
  const QString before = QCoreApplication::applicationVersion();
  installApplicationVersion();
  signIn(sampleUser());
  auto page = open();
  EXPECT_EQ(row(page.get(), "account-version")->subtitleLabel()->text(),
            QStringLiteral("Quorvex v" QUORVEX_EXPECTED_VERSION "+" QUORVEX_EXPECTED_BUILD));
  QCoreApplication::setApplicationVersion(before);
}

// Taps at these offsets (ms from the first) and what each one shows.
TEST_F(AccountPageTest, SevenQuickTapsTurnDeveloperModeOn) {
  struct Case {
    const char* what;
    QList<int> gapsMs;  // before each tap after the first
    bool enabled;
    QStringList notices;
  };
  // The countdown is silent for three taps and starts at the fourth, where 7 - 4 = 3 taps remain.
  // Taps five and six show 2 and 1, and the seventh shows the text below.
  const QStringList countdown = {"再点 3 次开启开发者模式", "再点 2 次开启开发者模式", "再点 1 次开启开发者模式"};
  const QString on = "开发者模式已开启 — 显示诊断入口";
  // The time is counted from the first tap of a run, and exactly 5 s still counts: 4 x 1000 + 2 x
  // 500 = 5000. In the fourth case the taps fall at 0, 100, 200, 5200, 5300, 5400 and 5500 ms. The
  // one at 5200 is too late for the first run and starts a new one, so 5500 is only its fourth tap
  // and shows just the "3 more" notice. In the last case the run from 5200 to 5800 has seven taps.
  const QList<Case> cases = {
      {"seven within a second", {100, 100, 100, 100, 100, 100}, true, countdown + QStringList{on}},
      {"seventh exactly 5 s after the first", {1000, 1000, 1000, 1000, 500, 500}, true, countdown + QStringList{on}},
      {"six only", {100, 100, 100, 100, 100}, false, countdown},
      {"a pause restarts the count", {100, 100, 5000, 100, 100, 100}, false, {"再点 3 次开启开发者模式"}},
      {"a pause then seven more", {100, 5100, 100, 100, 100, 100, 100, 100}, true, countdown + QStringList{on}},
  };
  for (const Case& c : cases) {
    signIn(sampleUser());
    AccountScreenPorts ports = accountPorts();
    QList<QWidget*> pushed;
    ports.pushPage = [&pushed](QWidget*, QWidget* page) { pushed << page; };
    auto page = open(ports);
    // The capture starts after the page is open, so that only what the taps cause is compared.
    LogCapture logs;
    ListItem* version = row(page.get(), "account-version");
    ASSERT_NE(version, nullptr);
    version->tap();
    for (int gap : c.gapsMs) {
      clock->advance(std::chrono::milliseconds(gap));
      // The row is looked up by name for every tap, so no pointer is kept across settle(), during
      // which the page may change its rows.
      if (ListItem* again = row(page.get(), "account-version")) again->tap();
      settle();
    }
    settle();
    EXPECT_EQ(page->developerMode(), c.enabled) << c.what;
    EXPECT_EQ(notices(logs), c.notices) << c.what;
    ListItem* failover = row(page.get(), "account-failover-diagnostics");
    EXPECT_EQ(failover != nullptr, c.enabled) << c.what;
    EXPECT_EQ(row(page.get(), "account-traffic-source") != nullptr, c.enabled) << c.what;
    if (c.enabled) {
      // The first three rows are email, trusted Wi-Fi and version. What follows shows that both
      // diagnostics rows stand below the update check, failover before traffic although they were
      // added the other way round.
      EXPECT_EQ(rowsInOrder(page.get()).mid(3), (QStringList{"account-check-update", "account-failover-diagnostics",
                                                             "account-traffic-source"}))
          << c.what;
    }
    if (failover) {
      failover->tap();
      EXPECT_EQ(pushed.size(), 1) << c.what;
      // failoverPage returns a new widget without a parent and pushPage only records it, so each
      // case frees what it collected.
      qDeleteAll(pushed);
    }
  }
}

TEST_F(AccountPageTest, TapsAfterDeveloperModeShowNothingAndANewPageStartsOff) {
  signIn(sampleUser());
  {
    auto page = open();
    // The clock does not move between these taps, so all seven fall at the same instant and count
    // as one run.
    for (int i = 0; i < 7; ++i) row(page.get(), "account-version")->tap();
    settle();
    ASSERT_TRUE(page->developerMode());
    LogCapture logs;
    for (int i = 0; i < 4; ++i) row(page.get(), "account-version")->tap();
    EXPECT_TRUE(notices(logs).isEmpty());
  }
  // The mode belongs to the page object: a second page in the same context, for the same user,
  // starts without it and without the diagnostics rows.
  auto fresh = open();
  EXPECT_FALSE(fresh->developerMode());
  EXPECT_EQ(row(fresh.get(), "account-failover-diagnostics"), nullptr);
}

TEST_F(AccountPageTest, UpdateCheckRunsOnceWhileBusyAndReportsAFailure) {
  signIn(sampleUser());
  // Holds the first check open until release.complete(), so that the second tap surely arrives
  // while it is running. It is declared before the page and so outlives the page and the port that
  // refers to it.
  Completer<> release;
  int started = 0;
  AccountScreenPorts ports = accountPorts();
  ports.manualUpdateCheck = [&]() -> QCoro::Task<> {
    // Counted before the coroutine suspends, so a second start would show at once, even though
    // neither could have finished.
    ++started;
    co_await release.task().wait();
    throw std::runtime_error("update server unreachable");
  };
  auto page = open(ports);
  UpdateStatus& status = context.service<UpdateStatus>();
  ListItem* update = row(page.get(), "account-check-update");
  ASSERT_NE(update, nullptr);
  LogCapture logs;
  update->tap();
  settle();
  EXPECT_TRUE(status.state().checking);
  update->tap();
  settle();
  EXPECT_EQ(started, 1);
  release.complete();
  settle();
  // The busy flag must drop when the check throws as well; if it stayed set, the row would ignore
  // later taps.
  EXPECT_FALSE(status.state().checking);
  EXPECT_TRUE(logs.contains("检查更新 ===> update server unreachable"));
  // The failure is told in a toast with the error's text.
  EXPECT_EQ(topRoute(), nullptr);
  EXPECT_TRUE(toastTexts().join(" | ").contains("update server unreachable")) << toastTexts().join(" | ").toStdString();
}

}  // namespace
}  // namespace quorvex::test
