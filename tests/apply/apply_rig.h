#pragma once
// The apply as the running client has it: the real controller and its state
// holders, the real accounts, subscription and rule services, connected to
// the context's apply pipeline; only the service's network answer is played
// by the test.
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "apply/apply_pipeline.h"
#include "apply_test_support.h"
#include "state/app_controller.h"

namespace quorvex::test {

class ApplyRig : public ApplyTest {
 protected:
  static constexpr qint64 kProfile = 7;

  void SetUp() override;
  void TearDown() override;

  ApplyPipeline& pipeline() { return home_.context().service<ApplyPipeline>(); }

 public:
  AppController& controller() { return *controller_; }
  StateContainer& state() { return controller_->state(); }
  void setCurrent(std::optional<qint64> id) { state().currentProfileIdProvider.set(id); }
  void setPatch(const std::function<void(ClashConfig&)>& change);
  void signIn(AuthState state);

 protected:
  int mixedPort_ = 0;
  std::shared_ptr<AppController> controller_;
  std::vector<ListenHandle> watches_;
  std::vector<bool> preparingFlips_;
  QStringList toasts_;
  // What the controller reads as a failed attach.
  bool attachFailed_ = false;
  // The "重试" actions of the notices that offered one.
  std::vector<std::function<void()>> retries_;
  std::vector<ConfigApplyOutcome> recorded_;
  int subscriptionFetches_ = 0;
};

}  // namespace quorvex::test
