#pragma once
// A stand-in for the apply above the controller: the test says what each
// apply answers.
#include <functional>

#include "state/apply_runner.h"

namespace quorvex::test {

struct ApplyRunnerStub : ApplyRunner {
  std::function<QCoro::Task<ConfigApplyReceipt>(ApplyOptions)> answer =
      [](ApplyOptions) -> QCoro::Task<ConfigApplyReceipt> { co_return ConfigApplyReceipt{}; };
  QCoro::Task<ConfigApplyReceipt> applyProfile(ApplyOptions options) override {
    return answer(std::move(options));
  }
};

}  // namespace quorvex::test
