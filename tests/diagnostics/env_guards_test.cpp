// The environment guards over one scan's context: the known programs among
// the running ones (read from a fake /proc), the conflict state, the
// restricted-network flag and a changed core.
#include "diagnostics/diagnosis/env_guards.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "foundation/app_context.h"
#include "support/wait.h"

namespace quorvex {
namespace {

class EnvGuardsTest : public ::testing::Test {
 protected:
  // One process per name, as /proc/<pid>/comm holds them.
  void runningProcesses(const QStringList& names) {
    int pid = 100;
    for (const QString& name : names) {
      const QString folder = proc_.path() + "/" + QString::number(pid++);
      QDir().mkpath(folder);
      QFile comm(folder + "/comm");
      ASSERT_TRUE(comm.open(QIODevice::WriteOnly));
      comm.write(name.toUtf8() + "\n");
    }
    QDir().mkpath(proc_.path() + "/self");
  }

  std::shared_ptr<EnvBlockerContext> context(EnvBlockerContext::Getters getters = {}) {
    const QString root = proc_.path();
    return std::make_shared<EnvBlockerContext>(std::move(getters), std::nullopt,
                                               [root, this]() -> QCoro::Task<ProcessNames> {
                                                 ++enumerations_;
                                                 co_return readProcessNames(root);
                                               });
  }

  EnvBlockerChecks allGuards() {
    return EnvBlockerChecks{std::make_shared<RivalProxyAppGuard>([this](QStringList apps) { guided_ << apps; }),
                            std::make_shared<BankSecurityPluginGuard>(),
                            std::make_shared<EnterpriseVpnGuard>(),
                            std::make_shared<RestrictedNetworkGuard>([this] { return armed_; }),
                            std::make_shared<SecuritySoftwareGuard>(),
                            std::make_shared<CoreBinaryMutationGuard>([this]() -> QCoro::Task<CoreFingerprintInspection> {
                              ++inspections_;
                              CoreFingerprintInspection seen;
                              seen.verdict = CoreFingerprintVerdict::mutatedSuspicious;
                              co_return seen;
                            })};
  }

  AppContext appContext_;  // the rows' shown texts come from its catalogue
  QTemporaryDir proc_;
  int enumerations_ = 0;
  int inspections_ = 0;
  bool armed_ = false;
  QList<QStringList> guided_;
};

TEST(EnvGuardLabelsTest, KnownProgramsByName) {
  struct Case {
    QStringList running;
    QStringList bank;
    QStringList vpn;
  };
  const Case cases[] = {
      {{"ICBCKB.EXE"}, {"工行U盾控件"}, {}},
      // Two programs of one product: its label once.
      {{"upservice.exe", "upopservice.exe", "upservice.exe"}, {"银联安全控件 (UnionPay)"}, {}},
      {{"bocsec.exe", "abcedge.exe"}, {"中行安全控件", "农行网银助手"}, {}},
      {{"pangps", "forticlient", "fortitray", "easyconnect"},
       {},
       {"FortiClient", "Palo Alto GlobalProtect", "深信服 EasyConnect"}},
      {{"dsaccessservice", "csc_ui"}, {}, {"Cisco Secure Client", "Pulse Secure / Ivanti"}},
      // Near misses are not the product.
      {{"bash", "icbckb", "forticlient.ex", "vpnui"}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bankSecurityPluginLabels(c.running), c.bank) << c.running.join(",").toStdString();
    EXPECT_EQ(enterpriseVpnLabels(c.running), c.vpn) << c.running.join(",").toStdString();
  }
}

// One enumeration for all guards; the bank and VPN rows name what runs.
TEST_F(EnvGuardsTest, ProgramsOnTheMachineAreFoundInOneEnumeration) {
  runningProcesses({"ICBCKB.EXE", "bocsec.exe", "forticlient", "pangps", "clash-verge", "sshd"});
  const auto found = test::waitRethrow(runAll(allGuards(), context()));
  EXPECT_EQ(enumerations_, 1);
  ASSERT_EQ(found.size(), 3);
  // All warnings: the guards' own order.
  EXPECT_EQ(found[0].finding.id, QStringLiteral("env_rival_proxy_app"));
  EXPECT_EQ(found[1].finding.id, QStringLiteral("env_bank_security_plugin"));
  EXPECT_EQ(found[2].finding.id, QStringLiteral("env_enterprise_vpn"));
  for (const auto& r : found) {
    EXPECT_EQ(r.severity, BlockerSeverity::warning);
    EXPECT_EQ(r.finding.status, DiagnosticStatus::warning);
  }
  EXPECT_EQ(found[0].finding.detail,
            QStringLiteral("本机正在运行：Clash Verge。多个代理同时启用可能导致连接异常或被对方抢占系统代理。"));
  EXPECT_EQ(found[1].finding.title, QStringLiteral("检测到银行/支付安全控件"));
  EXPECT_EQ(found[1].finding.detail,
            QStringLiteral("发现：中行安全控件、工行U盾控件。这类控件通常会拦截系统代理，可能导致网银登录或支付失败。"));
  // The uninstall page is Windows's: no button here.
  EXPECT_FALSE(found[1].finding.actionLabel);
  EXPECT_EQ(found[2].finding.title, QStringLiteral("检测到企业 VPN 客户端"));
  EXPECT_EQ(found[2].finding.detail,
            QStringLiteral("发现：FortiClient、Palo Alto GlobalProtect。企业 VPN 通常会接管路由和 DNS，可能与本应用同时使用时无法访问外网。"));
  EXPECT_FALSE(found[2].finding.actionLabel);
}

TEST_F(EnvGuardsTest, NothingKnownRunningFindsNothing) {
  runningProcesses({"bash", "sshd", "quorvex"});
  EXPECT_TRUE(test::waitRethrow(runAll(allGuards(), context())).isEmpty());
}

// The conflict banner speaks for a proxy that coexists, a residue or a held
// port; otherwise the rival row opens the guide with the apps.
TEST_F(EnvGuardsTest, RivalProxyRowGivesWayToTheConflictBanner) {
  runningProcesses({"clash-verge", "sing-box"});
  struct Case {
    std::optional<ConflictState> conflict;
    bool row;
  };
  const Case cases[] = {{std::nullopt, true},
                        {ConflictState::clean, true},
                        {ConflictState::managed, true},
                        {ConflictState::coexisting, false},
                        {ConflictState::residualThirdParty, false},
                        {ConflictState::portOccupiedNotOurs, false}};
  for (const Case& c : cases) {
    EnvBlockerContext::Getters getters;
    getters.conflict = [c] { return c.conflict; };
    RivalProxyAppGuard guard([this](QStringList apps) { guided_ << apps; });
    const auto found = test::waitRethrow(guard.run(context(getters)));
    ASSERT_EQ(found.has_value(), c.row) << (c.conflict ? int(*c.conflict) : -1);
    if (!found) continue;
    EXPECT_EQ(found->finding.title, QStringLiteral("检测到其他代理软件正在运行"));
    ASSERT_EQ(found->finding.actionLabel, QStringLiteral("查看处理方法"));
    guided_.clear();
    found->finding.action();
    EXPECT_EQ(guided_, QList<QStringList>{QStringList({"Clash Verge", "Sing-Box"})});
  }
}

TEST_F(EnvGuardsTest, RestrictedNetworkFollowsTheFlag) {
  runningProcesses({});
  EXPECT_TRUE(test::waitRethrow(runAll(allGuards(), context())).isEmpty());
  armed_ = true;
  const auto found = test::waitRethrow(runAll(allGuards(), context()));
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0].finding.id, QStringLiteral("env_network_restricted"));
  EXPECT_EQ(found[0].severity, BlockerSeverity::warning);
  EXPECT_EQ(found[0].finding.title, QStringLiteral("网络可能存在限制，连接不稳定"));
  EXPECT_TRUE(found[0].finding.suggestion->contains(QStringLiteral("\n2) 或换到家庭宽带")));
}

// A changed core is blamed on security software only; none is detected on
// this desktop, so neither row comes and the core file is not even read.
TEST_F(EnvGuardsTest, NoSecuritySoftwareNoMutationRow) {
  runningProcesses({});
  for (const CoreStatus status : {CoreStatus::disconnected, CoreStatus::connecting, CoreStatus::connected}) {
    EnvBlockerContext::Getters getters;
    getters.started = [] { return std::optional(true); };
    getters.coreStatus = [status] { return std::optional(status); };
    EXPECT_TRUE(test::waitRethrow(runAll(allGuards(), context(getters))).isEmpty());
  }
  EXPECT_EQ(inspections_, 0);
}

}  // namespace
}  // namespace quorvex
