#include "tun_proxy/proxy_conflicts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "proxy_test_fixture.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/wait.h"
#include "tun_proxy/conflict_resolve.h"

namespace quorvex {
namespace {

using test::waitRethrow;

TEST(RivalClients, MatchesKnownProgramNames) {
  struct Case {
    QStringList names;
    QStringList rivals;
  } cases[] = {
      {{"clash-verge", "sing-box", "bash"}, {"Clash Verge", "Sing-Box"}},
      {{"mihomo", "clash", "mihomo"}, {"Mihomo / Clash core"}},
      {{"ClashX", "OpenVPN"}, {"ClashX", "OpenVPN"}},
      {{"tandrelcore", "tandrel", "quorvexcore"}, {}},
      {{"wg", "xray", "naive"}, {"Trojan / NaiveProxy", "V2Ray / Xray", "WireGuard"}},
      {{}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(matchRivalClients(c.names), c.rivals) << c.names.join(',').toStdString();
}

class ProcessListTest : public test::TempHomeTest {
 protected:
  QString proc_ = home_.root() + "/proc";
  void process(const QString& pid, const std::optional<QByteArray>& comm) {
    QDir().mkpath(proc_ + "/" + pid);
    if (!comm) return;
    QFile f(proc_ + "/" + pid + "/comm");
    f.open(QIODevice::WriteOnly);
    f.write(*comm);
  }
};

TEST_F(ProcessListTest, ReadsTheNameOfEveryProcess) {
  process("1", "systemd\n");
  process("20", "clash-verge\n");
  process("300", "Sing-Box\n");
  process("301", std::nullopt);  // ended while listed
  process("self", "not-a-process\n");
  const ProcessNames listed = waitRethrow(enumerateProcessNames(proc_));
  EXPECT_TRUE(listed.ok);
  QStringList names = listed.names;
  names.sort();
  EXPECT_EQ(names, (QStringList{"clash-verge", "sing-box", "systemd"}));
  EXPECT_EQ(waitRethrow(detectRunningConflicts(proc_)), (QStringList{"Clash Verge", "Sing-Box"}));

  // The real list holds this very test program.
  const ProcessNames real = waitRethrow(enumerateProcessNames());
  EXPECT_TRUE(real.ok);
  EXPECT_TRUE(real.names.contains(
      QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15).toLower()));
}

TEST_F(ProcessListTest, AnUnreadableListIsEmptyAndLogged) {
  test::LogCapture logs;
  const ProcessNames listed = waitRethrow(enumerateProcessNames(proc_ + "/missing"));
  EXPECT_FALSE(listed.ok);
  EXPECT_TRUE(listed.names.isEmpty());
  EXPECT_TRUE(logs.contains("[proxy-conflict] process enumeration failed: ", LogLevel::warning));
  EXPECT_TRUE(waitRethrow(detectRunningConflicts(proc_ + "/missing")).isEmpty());
}

class ResolveTest : public test::SystemProxyTest {
 protected:
  int rescans_ = 0;
  ResolveTest() {
    ports().rescanConflicts = [this](QString reason) -> QCoro::Task<void> {
      EXPECT_EQ(reason, "dashboard");
      ++rescans_;
      co_return;
    };
  }
};

TEST_F(ResolveTest, WritesOnlyOnACleanScanWithTheProxyOn) {
  struct Case {
    const char* name;
    ConflictState conflict;
    ProxyState state;
    PortOwnership ownership;
    const char* failing;
    ResolveOutcome outcome;
    const char* line;
  } cases[] = {
      {"scan failed",
       ConflictState::unknown,
       {true, true, {}, 7890, {}},
       PortOwnership::unknown,
       nullptr,
       ResolveOutcome::notApplicable,
       "[proxy-conflict] resolve: state=unknown not clean — not writing (default-deny)."},
      {"coexisting",
       ConflictState::coexisting,
       {true, true, {}, 7890, {}},
       PortOwnership::unknown,
       nullptr,
       ResolveOutcome::stillConflict,
       nullptr},
      {"residual",
       ConflictState::residualThirdParty,
       {true, true, {}, 7890, {}},
       PortOwnership::unknown,
       nullptr,
       ResolveOutcome::stillConflict,
       nullptr},
      {"occupied",
       ConflictState::portOccupiedNotOurs,
       {true, true, {}, 7890, {}},
       PortOwnership::unknown,
       nullptr,
       ResolveOutcome::stillOccupiedUnknown,
       nullptr},
      {"unverified",
       ConflictState::portOwnershipUnverified,
       {true, true, {}, 7890, {}},
       PortOwnership::unknown,
       nullptr,
       ResolveOutcome::unproven,
       "[proxy-conflict] resolve: ownership unverified — unproven (TD-042-C)"},
      {"managed",
       ConflictState::managed,
       {true, true, {}, 7890, {}},
       PortOwnership::unknown,
       nullptr,
       ResolveOutcome::notApplicable,
       nullptr},
      {"proxy stopped",
       ConflictState::clean,
       {false, true, {}, 7890, {}},
       PortOwnership::unknown,
       nullptr,
       ResolveOutcome::notApplicable,
       nullptr},
      {"port not ours",
       ConflictState::clean,
       {true, true, {}, 7890, {}},
       PortOwnership::notOurs,
       nullptr,
       ResolveOutcome::notApplicable,
       "[proxy-conflict] resolve: refusing startProxy — port 7890 is not provably ours "
       "(decision=notApplicable, TD-042). Free the port + reconnect to recover."},
      {"write fails",
       ConflictState::clean,
       {true, true, {}, 7890, {}},
       PortOwnership::unknown,
       "mode manual",
       ResolveOutcome::noEffect,
       "[proxy-conflict] resolve: startProxy(conflict-fix) reported native apply incomplete "
       "(wrote=false, port=7890) — noEffect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools_.clearRules();
    tools_.clearCalls();
    if (c.failing) tools_.failWhen(c.failing);
    ports().conflictState = [&c] { return c.conflict; };
    ports().proxyState = [&c] { return c.state; };
    ports().portOwnership = [&c](int) { return c.ownership; };
    test::LogCapture logs;
    rescans_ = 0;
    EXPECT_EQ(waitRethrow(attemptResolve(&service())), c.outcome);
    EXPECT_EQ(rescans_, 1);
    if (c.line) {
      EXPECT_TRUE(logs.contains(c.line));
    }
    if (!c.failing) {
      EXPECT_TRUE(tools_.calls().empty());
    }
  }
}

TEST_F(ResolveTest, ACleanStateIsWrittenAndScannedAgain) {
  ports().proxyState = [] { return ProxyState{true, true, {"corp.example"}, 7890, {}}; };
  test::LogCapture logs;
  EXPECT_EQ(waitRethrow(attemptResolve(&service())), ResolveOutcome::success);
  EXPECT_EQ(gnomeState(), "manual 127.0.0.1:7890");
  EXPECT_EQ(rescans_, 2);
  EXPECT_TRUE(logs.contains("[proxy-write] linux(conflict-fix)"));
  EXPECT_TRUE(
      tools_.gnome("org.gnome.system.proxy", "ignore-hosts")->startsWith("['corp.example', "));

  ports().isDesktopExitInProgress = [] { return true; };
  EXPECT_EQ(waitRethrow(attemptResolve(&service())), ResolveOutcome::notApplicable);
  EXPECT_TRUE(logs.contains("(site=conflict-fix, port=7890, TD-165)"));
}

}  // namespace
}  // namespace quorvex
