#pragma once
// The environment guard of the installed core: a core file that is gone is
// "核心组件缺失" with the way to download the installer again. Presence is
// seen with lstat: a link in the core's place is not the core.
//
//   EnvBlockerChecks guards{std::make_shared<CoreIntegrityGuard>(corePath, openDownload)};
#include <functional>

#include "net_env/env_blocker.h"

namespace quorvex {

CorePresenceObservation detectCorePresence(const QString& brandedCorePath,
                                           const std::function<bool(const QString&)>& fileExists,
                                           bool legacyFallbackAllowed, const QString& legacyCorePath);

// None for a present core; this desktop has no separate TUN service.
std::optional<EnvBlockerResult> coreIntegrityFinding(const QStringList& securityProducts,
                                                     CorePresenceObservation verdict,
                                                     std::function<void()> openInstallerDownload);

class CoreIntegrityGuard : public EnvBlockerCheck {
 public:
  CoreIntegrityGuard(std::function<QString()> corePath, std::function<void()> openInstallerDownload);
  QString id() const override { return QStringLiteral("env_core_integrity"); }
  int priority() const override { return 1; }
  QCoro::Task<std::optional<EnvBlockerResult>> run(std::shared_ptr<EnvBlockerContext> context) override;

 private:
  std::function<QString()> corePath_;
  std::function<void()> openInstallerDownload_;
};

// A regular file at `path`, not reached through a link.
bool regularFileAt(const QString& path);

}  // namespace quorvex
