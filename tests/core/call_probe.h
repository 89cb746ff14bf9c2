#pragma once
// Starts a core call and keeps what it ended with, so a test can go on
// driving the peer while the call waits.
#include <exception>
#include <memory>
#include <optional>

#include "core/core_calls.h"

namespace quorvex::test {

struct CallProbe {
  bool done = false;
  std::optional<CoreAnswer> answer;
  std::exception_ptr error;

  Json data() const { return answerData(answer); }
};

std::shared_ptr<CallProbe> startSend(std::weak_ptr<CoreConnection> connection, CoreAction action,
                                     std::optional<std::chrono::milliseconds> timeout,
                                     Json data = nullptr);
std::shared_ptr<CallProbe> startInvoke(std::weak_ptr<CoreConnection> connection, CoreAction action,
                                       Json data = nullptr, CoreInvokeOptions options = {});

}  // namespace quorvex::test
