/*
 * Checks the bookkeeping and cleanup around stored profiles and secrets. A mutation window must
 * close whether its body returns or throws, a sidecar sweep must touch one profile's files only,
 * and a secret buffer must live until the write using it has settled. The coroutine results are
 * driven to their end with await, which rethrows a failure into the test.
 */
#include "secure_storage/vault/vault_persistent.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "storage_test_support.h"
#include "support/log_capture.h"

namespace quorvex {
namespace {

using test::await;

TEST(MutationWindow, ClosesOnSuccessAndOnFailure) {
  ReadyRegistry registry{nullptr};
  // Taken before both windows so that the last check can show it has gone stale, even though no
  // window is open by then.
  const ReadySlot before = registry.makeSlot(4, 1);

  auto ok = runInMutationWindow(&registry, 4, kMutationScopeMainBinSave, [&]() -> QCoro::Task<int> {
    EXPECT_TRUE(registry.isMutating(4));
    co_return 7;
  });
  EXPECT_EQ(await(std::move(ok)), 7);
  EXPECT_FALSE(registry.isMutating(4));

  auto failing =
      runInMutationWindow(&registry, 4, kMutationScopeProfileDelete, [&]() -> QCoro::Task<> {
        throw std::runtime_error("delete failed");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of travelling inside the task.
        co_return;
      });
  EXPECT_THROW(await(std::move(failing)), std::runtime_error);
  EXPECT_FALSE(registry.isMutating(4));
  EXPECT_EQ(registry.mutationCounter(4), 4) << "both ends of both windows";
  EXPECT_FALSE(registry.isSlotCurrent(before));
}

class SidecarSweepTest : public test::StorageHomeTest {};

TEST_F(SidecarSweepTest, DeletesOnlyThatProfilesSidecars) {
  const QString folder = home_.supportDir() + "/profiles";
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString g = "00112233445566778899aabb";
  const QString r = "00112233445566778899aabbccddeeff";
  const QStringList gone = {"12.vault-" + g + "-ready-" + r, "12.vault-" + g + "-pending-" + r};
  // Each kept name misses in one way: 120 merely begins with 12, the capitals break the lower-case
  // hex, and the added 0 makes the last part 33 digits instead of 32.
  const QStringList kept = {"12.bin", "12.bin.bak", "120.vault-" + g + "-ready-" + r,
                            "12.vault-" + g.toUpper() + "-ready-" + r,
                            "12.vault-" + g + "-ready-" + r + "0"};
  for (const QString& name : gone + kept) test::writeFileBytes(folder + "/" + name, "x");

  test::LogCapture logs;
  const ManagedTempSweepStats stats = await(sweepProfileSidecars(folder, 12));
  EXPECT_EQ(stats.deleted, 2);
  for (const QString& name : gone)
    EXPECT_FALSE(QFile::exists(folder + "/" + name)) << name.toStdString();
  for (const QString& name : kept)
    EXPECT_TRUE(QFile::exists(folder + "/" + name)) << name.toStdString();
}

TEST(ZeroBytes, WaitsForThePendingWriteEitherWay) {
  // Both outcomes are covered because a failed write must not leave the secret in memory.
  for (const bool writeFails : {false, true}) {
    SCOPED_TRACE(writeFails ? "write failed" : "write done");
    auto buffer = std::make_shared<SecretBytes>(QByteArrayView("pack cipher"));
    Completer<bool> write;
    // Attached while the write is still open; the shared pointer lets the test watch the same
    // buffer being wiped.
    zeroBytesWhenSettled<bool>(buffer, write.task());
    EXPECT_FALSE(buffer->empty()) << "the write still reads it";
    if (writeFails)
      write.failWith(std::runtime_error("disk full"));
    else
      write.complete(true);
    // Nothing is awaited in between, so the wipe has to run as part of settling the write.
    EXPECT_TRUE(buffer->empty());
  }
  auto now = std::make_shared<SecretBytes>(QByteArrayView("key"));
  // With no write to wait for, the buffer is wiped before the call returns.
  zeroBytesWhenSettled<bool>(now, std::nullopt);
  EXPECT_TRUE(now->empty());
}

}  // namespace
}  // namespace quorvex
