#pragma once
// The environment guards besides the core's own: programs known to break the
// client (bank security plug-ins, enterprise VPN clients, other proxy
// clients, security software), a network that seems to restrict proxy
// traffic, and a core file changed behind the client's back. Each reads the
// scan's shared context and answers with nothing or one finding; what they
// need from above (the restricted-network flag, the conflict guide, the
// core's fingerprint) is handed in.
//
//   EnvBlockerChecks guards{std::make_shared<EnterpriseVpnGuard>(), ...};
#include <functional>

#include "diagnostics/diagnosis/core_fingerprint.h"
#include "net_env/env_blocker.h"
#include "foundation/port_audit.h"

namespace quorvex {

class AppContext;

// What the guards read from the running client, kept by the root: the
// restricted-network flag as the detector last published it (false while
// none runs) and the dashboard's conflict guide (none before the main view).
struct EnvGuardInputs {
  using InstalledByComposition = void;
  bool restrictedArmed = false;
  std::function<void(QStringList)> openRivalGuide;
  QV_PORTS(openRivalGuide)
};

// The labels of the known programs among `processNames` (compared in lower
// case), each once, sorted.
QStringList bankSecurityPluginLabels(const QStringList& processNames);
QStringList enterpriseVpnLabels(const QStringList& processNames);

class RivalProxyAppGuard : public EnvBlockerCheck {
 public:
  explicit RivalProxyAppGuard(std::function<void(QStringList)> openGuide);
  QString id() const override { return QStringLiteral("env_rival_proxy_app"); }
  int priority() const override { return 2; }
  QCoro::Task<std::optional<EnvBlockerResult>> run(std::shared_ptr<EnvBlockerContext> context) override;

 private:
  std::function<void(QStringList)> openGuide_;
};

class BankSecurityPluginGuard : public EnvBlockerCheck {
 public:
  QString id() const override { return QStringLiteral("env_bank_security_plugin"); }
  int priority() const override { return 3; }
  QCoro::Task<std::optional<EnvBlockerResult>> run(std::shared_ptr<EnvBlockerContext> context) override;
};

class EnterpriseVpnGuard : public EnvBlockerCheck {
 public:
  QString id() const override { return QStringLiteral("env_enterprise_vpn"); }
  int priority() const override { return 4; }
  QCoro::Task<std::optional<EnvBlockerResult>> run(std::shared_ptr<EnvBlockerContext> context) override;
};

class RestrictedNetworkGuard : public EnvBlockerCheck {
 public:
  explicit RestrictedNetworkGuard(std::function<bool()> armed);
  QString id() const override { return QStringLiteral("env_network_restricted"); }
  int priority() const override { return 5; }
  QCoro::Task<std::optional<EnvBlockerResult>> run(std::shared_ptr<EnvBlockerContext> context) override;

 private:
  std::function<bool()> armed_;
};

class SecuritySoftwareGuard : public EnvBlockerCheck {
 public:
  QString id() const override { return QStringLiteral("env_security_software"); }
  int priority() const override { return 6; }
  QCoro::Task<std::optional<EnvBlockerResult>> run(std::shared_ptr<EnvBlockerContext> context) override;
};

class CoreBinaryMutationGuard : public EnvBlockerCheck {
 public:
  explicit CoreBinaryMutationGuard(std::function<QCoro::Task<CoreFingerprintInspection>()> inspect);
  QString id() const override { return QStringLiteral("env_core_binary_mutation"); }
  int priority() const override { return 7; }
  QCoro::Task<std::optional<EnvBlockerResult>> run(std::shared_ptr<EnvBlockerContext> context) override;

 private:
  std::function<QCoro::Task<CoreFingerprintInspection>()> inspect_;
};

// The client's support folder, awaited at most 750 ms; empty when unknown.
QCoro::Task<QString> supportFolderOf(AppContext* context);
// The installed core against its recorded fingerprint.
QCoro::Task<CoreFingerprintInspection> inspectInstalledCore(AppContext* context);
// The seven guards of one scan over the running client (the core's file,
// its installer, the guards' inputs the root keeps), for the diagnosis run
// and the periodic environment scan alike.
EnvBlockerChecks environmentGuards(AppContext& context);

}  // namespace quorvex
