#include "foundation/files/worker.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/wait.h"

namespace quorvex {
namespace {

// Counts its copies, so a test sees whether a result crossed by copy.
struct Counted {
  std::shared_ptr<int> copies;
  explicit Counted(std::shared_ptr<int> c) : copies(std::move(c)) {}
  Counted(const Counted& other) : copies(other.copies) { ++*copies; }
  Counted(Counted&&) = default;
  Counted& operator=(const Counted& other) {
    copies = other.copies;
    ++*copies;
    return *this;
  }
  Counted& operator=(Counted&&) = default;
};

// A worker's result reaches the awaiting thread by move: a deep result
// copied there would cost its whole size again (and its depth in stack).
TEST(RunOnWorker, ResultIsMovedNotCopiedAndErrorsRethrown) {
  auto copies = std::make_shared<int>(0);
  Counted out = test::waitRethrow(runOnWorker([copies] { return Counted(copies); }));
  EXPECT_EQ(*copies, 0);
  EXPECT_EQ(out.copies, copies);
  EXPECT_THROW(
      test::waitRethrow(runOnWorker([]() -> int { throw std::runtime_error("worker failed"); })),
      std::runtime_error);
}

}  // namespace
}  // namespace quorvex
