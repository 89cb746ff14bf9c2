// The account improvement notice: what counts as an improvement, when it
// shows, waits or is dropped, and its text.
#include "home_fixture.h"
#include "screens/home/account/account_improved_host.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

class AccountImprovedTest : public HomeTest {
 protected:
  UserInfo base() {
    UserInfo u = user();
    u.planExpire = clock->nowMs() / 1000 + 10 * 86400 + 60;
    return u;
  }
  AccountImprovedPorts ports() {
    AccountImprovedPorts p;
    p.appResumed = [this] { return resumed; };
    p.coverReason = [this] { return cover; };
    p.paymentIdle = [this] { return paymentIdle; };
    return p;
  }
  bool resumed = true;
  std::optional<QString> cover;
  bool paymentIdle = true;
};

TEST_F(AccountImprovedTest, Classification) {
  const UserInfo p = base();
  auto with = [&](auto change) {
    UserInfo c = p;
    change(c);
    return c;
  };
  UserInfo blocked = with([](UserInfo& u) { u.accountStatus = QStringLiteral("disabled"); });
  struct Case {
    const char* what;
    UserInfo previous, current;
    std::optional<qint64> highestExpiry;
    std::optional<AccountImprovementKind> kind;
  };
  const Case cases[] = {
      {"block ends", blocked, p, std::nullopt, AccountImprovementKind::recovered},
      {"extended", p, with([](UserInfo& u) { u.planExpire += 86400; }), p.planExpire, AccountImprovementKind::extended},
      {"extended but still blocked", blocked,
       with([](UserInfo& u) { u.planExpire += 86400, u.accountStatus = QStringLiteral("disabled"); }), p.planExpire,
       AccountImprovementKind::extendedStillBlocked},
      {"extended to a date already announced", p, with([](UserInfo& u) { u.planExpire += 86400; }),
       p.planExpire + 86400, std::nullopt},
      {"upgraded", p, with([](UserInfo& u) { u.userClass = 3; }), p.planExpire, AccountImprovementKind::upgraded},
      {"another account", p, with([](UserInfo& u) { u.id = 99, u.planExpire += 86400; }), std::nullopt, std::nullopt},
      {"nothing better", p, with([](UserInfo& u) { u.transferUsed += 1; }), p.planExpire, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(classifyAccountImprovement(c.previous, c.current, c.highestExpiry, c.previous.userClass), c.kind);
  }
}

TEST_F(AccountImprovedTest, ShownOnceForANewExpiry) {
  sources.setUser(base());
  AccountImprovedHost host(sources, ports());
  LogCapture logs;
  UserInfo renewed = base();
  renewed.planExpire += 30 * 86400;
  sources.setUser(renewed);
  settle();
  ASSERT_EQ(toasts->shown().size(), 1);
  EXPECT_EQ(toasts->shown()[0].text, QStringLiteral("账户已更新（剩余 40 天）。"));
  EXPECT_EQ(toasts->shown()[0].duration, std::chrono::milliseconds(6000));
  EXPECT_TRUE(logs.contains("[AccountImproved] kind=extended shown"));
  // Back to the old date and to the new one again: no second notice.
  sources.setUser(base());
  sources.setUser(renewed);
  settle();
  EXPECT_FALSE(host.pending());
  EXPECT_FALSE(logs.contains("kind=extended dropped"));
  EXPECT_EQ(logs.count("[AccountImproved] kind=extended shown"), 1);
}

TEST_F(AccountImprovedTest, RecoveredTextAndDeferredWhileInTheBackground) {
  UserInfo disabled = base();
  disabled.accountStatus = QStringLiteral("disabled");
  sources.setUser(disabled);
  AccountImprovedHost host(sources, ports());
  LogCapture logs;
  resumed = false;
  sources.setUser(base());
  settle();
  EXPECT_TRUE(logs.contains("[AccountImproved] kind=recovered deferred"));
  EXPECT_TRUE(toastTexts().isEmpty());
  resumed = true;
  host.onResumed();
  settle();
  EXPECT_EQ(toastTexts().value(0),
            QStringLiteral("账户已更新（剩余 10 天）。如刚续费或刚解除限制，线路可能要一两分钟才生效。"));
}

TEST_F(AccountImprovedTest, DroppedWhenCoveredOrConfirming) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
    const char* reason;
  };
  const Case cases[] = {
      {"covered", [this] { cover = QStringLiteral("covered_dashboard"); }, "covered_dashboard"},
      {"confirmation", [this] { paymentIdle = false; }, "confirmation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cover.reset();
    paymentIdle = true;
    sources.setUser(base());
    AccountImprovedHost host(sources, ports());
    c.setUp();
    LogCapture logs;
    UserInfo upgraded = base();
    upgraded.userClass = 4;
    sources.setUser(upgraded);
    settle();
    EXPECT_TRUE(logs.contains(QStringLiteral("[AccountImproved] kind=upgraded dropped(%1)").arg(c.reason)));
    EXPECT_TRUE(toastTexts().isEmpty());
  }
}

TEST_F(AccountImprovedTest, AnotherAccountSigningInShowsNothing) {
  sources.setUser(base());
  AccountImprovedHost host(sources, ports());
  UserInfo other = base();
  other.id = 77;
  other.planExpire += 90 * 86400;
  sources.setUser(other);
  settle();
  EXPECT_FALSE(host.pending());
  EXPECT_TRUE(toastTexts().isEmpty());
}

}  // namespace
}  // namespace quorvex::test
