// The fixed configuration file and its serial queue, on real files: claims,
// owned deletes, budgets that answer on time while the operation finishes,
// and the hand-off carrier's late write.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <atomic>

#include "apply_test_support.h"
#include "config_build/handoff_files.h"
#include "core/core_calls.h"
#include "foundation/async/shared_task.h"
#include "foundation/files/file_ops.h"
#include "secure_storage/vault/handoff_file_side.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

class FixedPath : public ApplyTest {
 protected:
  HandoffFileSide& side() { return home_.context().service<HandoffFileSide>(); }
  // A fresh FixedConfigFile for each call: the claims live in the shared HandoffFileSide, so
  // numbering and ownership carry over from one call to the next.
  FixedConfigFile fixed() { return FixedConfigFile(side()); }
  // Waits for the write under a 5 s budget and rethrows what the coroutine threw, which is how the
  // ownership tests see their exception.
  FixedWriteResult write(const std::string& yaml, FixedOwnerCheck check = {}) {
    return waitRethrow(fixed().writeFixedConfig(fixedPath(), yaml, 5s, std::move(check)));
  }
};

TEST_F(FixedPath, WritesArePrivateAndEachTakesTheNextClaim) {
  const FixedWriteResult first = write("a: 1\n");
  const FixedWriteResult second = write("a: 2\n");
  EXPECT_EQ(first, (FixedWriteResult{1, FixedOpOutcome::done}));
  EXPECT_EQ(second, (FixedWriteResult{2, FixedOpOutcome::done}));
  EXPECT_EQ(side().claims()->claimOwner, 2);
  EXPECT_EQ(readFile(fixedPath()), "a: 2\n");
  EXPECT_EQ(modeOf(fixedPath()), 0600);
  EXPECT_EQ(modeOf(homeDir()), 0700);
  // Only the file itself: no temporary left beside it.
  EXPECT_EQ(filesBelow(homeDir()), QStringList{"config.yaml"});
}

TEST_F(FixedPath, OnlyTheOwningClaimDeletesTheFile) {
  const int older = write("old: 1\n").claim;
  const int newer = write("new: 1\n").claim;

  // Deleting with an outdated claim also answers done, so the outcome alone cannot show whether
  // the file went. With claims 1 and 2, the delete for 1 finds owner 2 and keeps the file; only
  // the file check and the log line tell the two cases apart.
  EXPECT_EQ(waitRethrow(fixed().deleteFixedConfigIfClaimMatches(older)), FixedOpOutcome::done);
  EXPECT_TRUE(QFileInfo::exists(fixedPath())) << "a newer write owns the file";
  EXPECT_TRUE(logs_->contains(QStringLiteral("owner=%1 mine=%2").arg(newer).arg(older)));

  EXPECT_EQ(waitRethrow(fixed().deleteFixedConfigIfClaimMatches(newer)), FixedOpOutcome::done);
  EXPECT_FALSE(QFileInfo::exists(fixedPath()));
  EXPECT_EQ(side().claims()->claimOwner, 0);
}

TEST_F(FixedPath, ClaimZeroAndTheStartupSweep) {
  writeFile(fixedPath(), "stray: 1\n");
  // No claim: nothing to do, the disk is not touched.
  EXPECT_EQ(waitRethrow(fixed().deleteFixedConfigIfClaimMatches(0)), FixedOpOutcome::done);
  EXPECT_TRUE(QFileInfo::exists(fixedPath()));

  const int claim = write("mine: 1\n").claim;
  // Unlike the owned delete, this one takes no claim: it removes the file whoever owns it and
  // resets the owner to 0. The next write gets a new claim, so a late delete that still carries
  // the swept number no longer matches.
  EXPECT_EQ(waitRethrow(side().deleteFixedConfig(5000ms)), FixedOpOutcome::done);
  EXPECT_FALSE(QFileInfo::exists(fixedPath()));
  EXPECT_EQ(side().claims()->claimOwner, 0);
  // A later owned delete of the swept claim changes nothing.
  write("next: 1\n", {});
  EXPECT_EQ(waitRethrow(fixed().deleteFixedConfigIfClaimMatches(claim)), FixedOpOutcome::done);
  EXPECT_TRUE(QFileInfo::exists(fixedPath()));
}

TEST_F(FixedPath, AnOwnerLostDuringTheWriteLeavesNothingOnDisk) {
  // The lambda captures the counter by reference because the check is passed on by value; its
  // copies must count together. Call 1 gives 1 == 1 and passes, call 2 gives 2 == 1 and fails,
  // after the text has reached the disk and has to be taken back.
  int calls = 0;
  // Passes when the operation starts, fails once the text is written.
  FixedOwnerCheck check = [&calls] { return ++calls == 1; };
  try {
    write("other-account: 1\n", check);
    FAIL() << "expected the ownership loss";
  } catch (const HandoffOwnerLostException& e) {
    EXPECT_EQ(e.phase(), "prepare.fixed-write");
  }
  EXPECT_FALSE(QFileInfo::exists(fixedPath()));
  EXPECT_EQ(side().claims()->claimOwner, 0);
  // Lost before anything was written: nothing is written.
  EXPECT_THROW(write("x: 1\n", [] { return false; }), HandoffOwnerLostException);
  EXPECT_FALSE(QFileInfo::exists(fixedPath()));
}

TEST_F(FixedPath, AnOperationOverItsBudgetIsIndeterminateAndStillHoldsTheQueue) {
  Completer<void> release;
  // The operation stays suspended until release completes, so the 50 ms budget is bound to run out
  // first. The caller gets its answer then, but the operation itself is not cancelled.
  auto held = side().runFixedPathOp([release]() -> QCoro::Task<> { co_await release.task(); },
                                    QStringLiteral("hold"), 50ms);
  EXPECT_EQ(waitRethrow(std::move(held)), FixedOpOutcome::indeterminate);
  EXPECT_TRUE(logs_->contains("fixed-path op INDETERMINATE tag=hold budget=0:00:00.050000"));

  bool ran = false;
  // Started without waiting, so the test can look at the flag while this operation is still
  // queued; waiting here would block, since release is completed further down.
  auto next = SharedTask<FixedOpOutcome>::start(side().runFixedPathOp(
      [&ran]() -> QCoro::Task<> {
        ran = true;
        co_return;
      },
      QStringLiteral("after")));
  // Keeps the event loop turning, so the second operation would have its chance to run if the
  // queue let it through.
  spinFor(100ms);
  EXPECT_FALSE(ran) << "the queue waits for the operation that outlived its caller";
  release.complete();
  EXPECT_EQ(waitRethrow(next.wait()), FixedOpOutcome::done);
  EXPECT_TRUE(ran);
}

TEST_F(FixedPath, FailuresAreLoggedAndDoNotStopTheQueue) {
  auto failing = [](const char* text) {
    // The co_return is never reached, but the lambda is a coroutine by its keyword or not at all:
    // without it the throw would leave the call itself instead of ending up in the task that the
    // queue awaits.
    return [text]() -> QCoro::Task<> {
      throw std::runtime_error(text);
      co_return;
    };
  };
  EXPECT_EQ(waitRethrow(side().runFixedPathOp(failing("disk one"), QStringLiteral("one"))),
            FixedOpOutcome::failed);
  EXPECT_EQ(waitRethrow(side().runFixedPathOp(failing("disk two"), QStringLiteral("two"))),
            FixedOpOutcome::failed);
  // Once for the queue and once for the caller.
  EXPECT_EQ(logs_->count("fixed-path op failed tag=one error=disk one"), 2);
  EXPECT_EQ(logs_->count("fixed-path op failed tag=two error=disk two"), 2);
  EXPECT_EQ(write("third: 1\n").outcome, FixedOpOutcome::done);
}

// Creates files slowly on the worker, so a carrier write outlives its budget.
class SlowCreateOps : public FileOps {
 public:
  // The sleep blocks the thread that creates the file, while the budget timer runs on the event
  // loop and can still fire.
  int createExclusive(const QString& path, mode_t mode) override {
    QThread::msleep(300);
    return FileOps::createExclusive(path, mode);
  }
};

TEST_F(FixedPath, ACarrierWriteThatEndsAfterItsBudgetIsDeleted) {
  home_.context().service<FileOpsService>().setOps(std::make_shared<SlowCreateOps>());
  const QString carrier = homeDir() + "/" + newHandoffName();
  auto bytes = std::make_shared<SecretBytes>(QByteArrayView("sealed"));
  bool handedOver = false;
  // The create takes 300 ms against a budget of 50 ms, so the answer is false while the write is
  // still going on. The callback receives that unfinished write as a task, which lets the caller
  // keep track of it.
  const bool written = waitRethrow(side().writeHandoffCarrier(
      carrier, bytes, 50ms, [&handedOver](SharedTask<void>) { handedOver = true; }));
  EXPECT_FALSE(written);
  EXPECT_TRUE(handedOver);
  EXPECT_TRUE(logs_->contains("[handoff] write timed out path=" + carrier));
  // About 250 ms of the slow create remain at this point; 500 ms leaves room for it to end and for
  // the delete that follows.
  spinFor(500ms);
  EXPECT_FALSE(QFileInfo::exists(carrier)) << "deleted once the late write ended";
  home_.context().service<FileOpsService>().setOps(std::make_shared<FileOps>());
}

TEST_F(FixedPath, HandoffFileNames) {
  struct Case {
    QString name;
    bool valid;
  };
  // The length limit counts the whole name: the prefix has 9 characters and the suffix 4, so 115
  // filler characters give 128 and pass, and 116 give 129 and fail.
  const Case cases[] = {
      {".handoff-0123456789abcdef01234567.bin", true},
      {".handoff-Az_09-x.bin", true},
      {".handoff-.bin", false},
      {".handoff-a/b.bin", false},
      {".handoff-a..b.bin", false},
      {".handoff-a b.bin", false},
      {"handoff-abc.bin", false},
      {".handoff-abc.bin.tmp", false},
      {".handoff-" + QString(115, 'a') + ".bin", true},   // 128 characters
      {".handoff-" + QString(116, 'a') + ".bin", false},  // 129
  };
  for (const Case& c : cases) EXPECT_EQ(isHandoffFileName(c.name), c.valid) << c.name.toStdString();
  const QString fresh = newHandoffName();
  EXPECT_TRUE(QRegularExpression("^\\.handoff-[0-9a-f]{24}\\.bin$").match(fresh).hasMatch());
}

}  // namespace
}  // namespace quorvex::test
