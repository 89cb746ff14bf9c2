// The blocked-account view's watcher: one check per burst of changes, and
// which outcome a change of the user or the session gives.
#include <QCoreApplication>

#include "account/auth_service.h"
#include "account/entitlement_observer.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using O = PaymentConfirmStatus;

UserInfo expiredTrial() {
  UserInfo u;
  u.id = 5;
  u.email = "blocked@quorvex.test";
  u.accountStatus = "expired";
  u.planExpire = 1000;
  return u;
}

class Entitlement : public TempHomeTest {
 protected:
  void SetUp() override {
    auth().setCurrentUser(expiredTrial());
    auth().setAuthState(AuthState::authenticated);
    EntitlementPorts ports;
    ports.currentOutcome = [this] { return outcome; };
    ports.publish = [this](O o, QString reason) { published.emplace_back(o, reason); };
    ports.viewShowsBlock = [this] { return auth().currentUser() && auth().currentUser()->blockReason(); };
    ports.resultObsolete = [this] { return obsolete; };
    observer_ = std::make_unique<EntitlementObserver>(auth(), ports);
    observer_->attach();
  }
  AuthService& auth() { return home_.context().service<AuthService>(); }
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  O outcome = O::checking;
  bool obsolete = false;
  std::vector<std::pair<O, QString>> published;
  std::unique_ptr<EntitlementObserver> observer_;
};

TEST_F(Entitlement, ChangesGiveTheOutcomeTheyStandFor) {
  struct Case {
    const char* name;
    std::function<void(AuthService&)> change;
    O view;
    bool obsolete;
    std::optional<std::pair<O, QString>> expected;
  };
  auto with = [](std::function<void(UserInfo&)> edit) {
    return [edit](AuthService& a) {
      UserInfo u = *a.currentUser();
      edit(u);
      a.setCurrentUser(u);
    };
  };
  const Case cases[] = {
      {"renewed", with([](UserInfo& u) {
         u.accountStatus = "active";
         u.userClass = 3;
         u.hasBought = true;
       }),
       O::checking, false, std::pair{O::updated, QString("observed-updated")}},
      {"paid but still blocked", with([](UserInfo& u) { u.planExpire = 2000; }), O::checking, false,
       std::pair{O::entitlementUpdatedStillBlocked, QString("observed-entitlement-updated")}},
      {"nothing grew", with([](UserInfo& u) { u.inviteNum = 9; }), O::checking, false, std::nullopt},
      {"another account", with([](UserInfo& u) { u.id = 6; }), O::checking, false,
       std::pair{O::idle, QString("auth-boundary")}},
      {"signed out", [](AuthService& a) { a.publishSignedOut(); }, O::checking, false,
       std::pair{O::idle, QString("auth-boundary")}},
      {"result of another user", with([](UserInfo& u) { u.inviteNum = 7; }), O::updated, true,
       std::pair{O::idle, QString("result-obsolete")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auth().setAuthState(AuthState::authenticated);
    auth().setCurrentUser(expiredTrial());
    settle();
    published.clear();
    outcome = c.view;
    obsolete = c.obsolete;
    c.change(auth());
    settle();
    if (c.expected) {
      ASSERT_EQ(published.size(), 1u);
      EXPECT_EQ(published[0], *c.expected);
    } else {
      EXPECT_TRUE(published.empty());
    }
  }
}

TEST_F(Entitlement, ABurstOfChangesGivesOneCheck) {
  UserInfo u = *auth().currentUser();
  u.planExpire = 3000;
  auth().setCurrentUser(u);
  u.planExpire = 4000;
  auth().setCurrentUser(u);
  auth().setAuthState(AuthState::authenticated);
  EXPECT_TRUE(published.empty());  // nothing before the next turn
  settle();
  EXPECT_EQ(published.size(), 1u);
  // A second attach keeps the first baseline.
  observer_->attach();
  EXPECT_EQ(observer_->baseline()->planExpire, 1000);
}

}  // namespace
}  // namespace quorvex::test
