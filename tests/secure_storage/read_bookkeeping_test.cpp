// The store's record of what its reads handed out: a legacy claim still
// being set up is the only one a failed read may drop, and a finished
// delete forgets the file wherever it is kept.
#include "secure_storage/vault/read_bookkeeping.h"

#include <gtest/gtest.h>

#include "foundation/files/managed_temp.h"
#include "secure_storage/vault/secure_profile_store.h"

namespace quorvex {
namespace {

TEST(ReadBookkeepingTest, OnlyALegacyClaimWithoutAPathIsDroppedByAFailedRead) {
  ReadBookkeeping reads;
  // Claim 1 has no path yet and claim 2 has one; that is the difference dropUnsetLegacyClaim()
  // acts on below.
  reads.noteLegacyClaim(1);
  reads.noteLegacyClaim(2, "/profiles/2.yaml");
  EXPECT_TRUE(reads.hasLegacyClaim(1));

  EXPECT_TRUE(reads.dropUnsetLegacyClaim(1));
  EXPECT_FALSE(reads.hasLegacyClaim(1));
  EXPECT_FALSE(reads.dropUnsetLegacyClaim(1)) << "a claim is released once";
  EXPECT_FALSE(reads.dropUnsetLegacyClaim(2)) << "the core may be reading the handed-out path";
  EXPECT_TRUE(reads.hasLegacyClaim(2));

  // dropLegacyClaim() disregards the path, so it releases what the call above refused. It answers
  // false for a claim already gone (2) and for one that was not noted (3).
  EXPECT_TRUE(reads.dropLegacyClaim(2));
  EXPECT_FALSE(reads.dropLegacyClaim(2));
  EXPECT_FALSE(reads.dropLegacyClaim(3));
}

TEST(ReadBookkeepingTest, DeletesForgetTheFileAndFailedOnesOfManagedCopiesWaitForTheNextCleanup) {
  ReadBookkeeping reads;
  const QString copy = "/transient/" + newManagedTempName();
  const QString other = "/transient/" + newManagedTempName();
  // Handles 1 and 2 share one file, so a single successful delete has to forget both and leave 3
  // alone.
  reads.recordHandle(1, CoreReadHandle{PathHandle{copy}});
  reads.recordHandle(2, CoreReadHandle{PathHandle{copy}});
  reads.recordHandle(3, CoreReadHandle{PathHandle{other}});
  EXPECT_TRUE(reads.handedOut(copy));

  // Three different paths fail here, one of them twice. The profile file has no managed temp name
  // and is not queued, and the later successful delete takes copy out again, which leaves just
  // other to retry.
  reads.noteDeleted(copy, false);
  reads.noteDeleted(copy, false);
  reads.noteDeleted("/profiles/1.yaml", false);
  reads.noteDeleted(other, false);
  EXPECT_TRUE(reads.liveHandle(1)) << "a failed delete keeps the handle";

  reads.noteDeleted(copy, true);
  EXPECT_FALSE(reads.handedOut(copy));
  EXPECT_FALSE(reads.liveHandle(1));
  EXPECT_FALSE(reads.liveHandle(2));
  EXPECT_TRUE(reads.liveHandle(3));
  EXPECT_EQ(reads.takeRetryWork(), QStringList{other})
      << "only managed copies are retried, each once, until deleted";
  EXPECT_EQ(reads.retrySetSize(), 0) << "the work taken is no longer kept";

  // Neither the failed delete nor taking the retry work touched handle 3. takeHandle() moves it
  // out, so a second call finds nothing.
  const std::optional<CoreReadHandle> taken = reads.takeHandle(3);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->path(), other);
  EXPECT_FALSE(reads.takeHandle(3));
}

}  // namespace
}  // namespace quorvex
