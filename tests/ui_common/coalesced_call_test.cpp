// The once-a-turn call the pages rebuild through.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <memory>

#include "ui_common/views/coalesced_call.h"

namespace quorvex::test {
namespace {

// Checks how a CoalescedCall folds repeated requests into a single posted run tied to an owner
// object. No event loop runs here: nextTurn() delivers the posted events by hand and so stands for
// one turn, which is why a test checks its counter before and after it.
void nextTurn() { QCoreApplication::sendPostedEvents(); }

TEST(CoalescedCallTest, ManyRequestsInOneTurnRunOnceOnTheNext) {
  QObject owner;
  int runs = 0;
  CoalescedCall later(&owner, [&] { ++runs; });
  for (int i = 0; i < 5; ++i) later.request();
  EXPECT_EQ(runs, 0) << "never inside the turn that asked";
  EXPECT_TRUE(later.pending());
  nextTurn();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(later.pending());
  nextTurn();
  EXPECT_EQ(runs, 1) << "nothing asked again";
  later.request();
  nextTurn();
  EXPECT_EQ(runs, 2) << "a later request runs again";
}

TEST(CoalescedCallTest, ARequestFromInsideTheCallRunsOnTheTurnAfter) {
  QObject owner;
  int runs = 0;
  std::unique_ptr<CoalescedCall> later;
  // The variable is declared before it is filled because the callback calls request() through it,
  // from inside its own run.
  later = std::make_unique<CoalescedCall>(&owner, [&] {
    if (++runs == 1) later->request();
  });
  later->request();
  nextTurn();
  nextTurn();
  EXPECT_EQ(runs, 2);
}

TEST(CoalescedCallTest, NothingRunsOnceTheOwnerOrTheCallIsGone) {
  int runs = 0;
  {
    auto owner = std::make_unique<QObject>();
    CoalescedCall later(owner.get(), [&] { ++runs; });
    later.request();
    owner.reset();
    nextTurn();
    later.request();  // no owner: ignored
    nextTurn();
  }
  QObject owner;
  {
    CoalescedCall later(&owner, [&] { ++runs; });
    later.request();
  }
  nextTurn();
  EXPECT_EQ(runs, 0);
}

TEST(CoalescedCallTest, TheCallMayDestroyItsOwner) {
  // Deleting the page destroys the CoalescedCall and the callback while that callback is still
  // running, so nothing may touch either of them afterwards.
  struct Page : QObject {
    CoalescedCall later{this, [this] { delete this; }};
  };
  QPointer<Page> page = new Page;
  page->later.request();
  nextTurn();
  EXPECT_TRUE(page.isNull());
}

}  // namespace
}  // namespace quorvex::test
