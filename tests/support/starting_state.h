#pragma once
// A table of services read before any operation touched them: each row names
// a service and checks its starting state in the given context.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "foundation/app_context.h"

namespace quorvex::test {

struct StartingStateRow {
  const char* service;
  std::function<void(AppContext&)> check;
};

inline void expectStartingStates(AppContext& context, std::initializer_list<StartingStateRow> rows) {
  for (const StartingStateRow& row : rows) {
    SCOPED_TRACE(row.service);
    row.check(context);
  }
}

}  // namespace quorvex::test
