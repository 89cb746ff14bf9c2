#pragma once
// The failure page's actions panel with answers for a page shown alone: the
// entry stays current, nothing is saved, the settings are defaults. Each
// test or picture sets what it looks at.
#include "screens/signin/failure_rule_section.h"

namespace quorvex::test {

inline FailureRuleSectionPorts standaloneFailureRulePorts() {
  FailureRuleSectionPorts p;
  p.isCurrentEntry = [](const LocalRuleFailureEntry&) { return true; };
  p.failureStillValid = [] { return true; };
  p.currentProfileId = [] { return std::optional<qint64>(); };
  p.pauseCustomRules = [](std::function<bool()>) -> QCoro::Task<bool> { co_return false; };
  p.openSupport = []() -> QCoro::Task<bool> { co_return false; };
  p.openMaintenance = [](LocalRuleFailureContext, QPointer<QWidget>) -> QCoro::Task<> { co_return; };
  p.authActive = [](int64_t) { return true; };
  p.authCurrent = [](int64_t) { return true; };
  p.overrideDns = [] { return false; };
  p.coreOverrides = [] { return ClashConfig{}; };
  p.setOverrideDns = [](bool) {};
  p.setCoreOverrides = [](ClashConfig) {};
  p.saveSettings = []() -> QCoro::Task<bool> { co_return false; };
  p.watchDnsSettings = [](std::function<void()>) { return std::shared_ptr<void>(); };
  return p;
}

}  // namespace quorvex::test
