#pragma once
// The status card's controller under a fake clock, its fetch answered at
// the port with `next` and counted; the card's session is `session`, its
// user `user`. And the
// card the service sends.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "foundation/app_context.h"
#include "screens/home/status_card/status_card.h"
#include "screens/home/status_card/status_card_controller.h"
#include "support/fake_clock.h"
#include "support/session_values.h"

namespace quorvex::test {

// A card as the service sends it for `u`: on, with the user's basis, bought
// in the app, `primary` on top.
inline nlohmann::ordered_json statusCardFor(const UserInfo& u, int maxAge, nlohmann::ordered_json primary) {
  return nlohmann::ordered_json{{"enabled", true},
                                {"contract_version", 1},
                                {"basis", localCardBasis(u).toStdString()},
                                {"max_age", maxAge},
                                {"show_usage", true},
                                {"purchase", {{"mode", "in_app"}}},
                                {"primary", std::move(primary)}};
}

class StatusCardTest : public ::testing::Test {
 protected:
  void SetUp() override { clock = &FakeClock::install(context); }
  StatusCardPorts ports() {
    StatusCardPorts p;
    p.fetch = [this]() -> QCoro::Task<ApiOutcome> {
      ++fetches;
      ApiOutcome o = next;
      co_return o;
    };
    return p;
  }
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  AppContext context;
  FakeClock* clock = nullptr;
  SessionValues session;
  std::optional<UserInfo>& user = session.user;
  ApiOutcome next;
  int fetches = 0;
};

}  // namespace quorvex::test
