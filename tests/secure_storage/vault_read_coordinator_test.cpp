/*
 * Follows a ready pack from its producer to the read that consumes it or to the event that retires
 * it. A producer token is obtained for a slot, filling with that token publishes the pack, and a
 * take for the same slot hands out its handle. Before that a read must pass the fuse, the carrier
 * check and the caller's ownership check. The fixture replaces file deletion with a list and the
 * current carrier with a field, so tests can see which file was dropped and why, and the shared
 * cipher buffer shows whether the secret was wiped.
 */
#include "secure_storage/vault/vault_read_coordinator.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace quorvex {
namespace {

class VaultReadCoordinatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& hooks = coordinator_.hooks();
    // Path and reason go into one string, so a single comparison checks both, and the list size
    // shows that nothing was deleted twice.
    hooks.deleteHandoffFile = [this](const QString& path, const QString& tag) {
      deleted_.push_back(path + " " + tag);
    };
    // Reads the field at each call, so a test can change the connection between two checks.
    hooks.currentCoreCarrier = [this] { return current_; };
  }

  // Takes a pack through the full producer route and returns the very buffer the pack holds, not a
  // copy, so the caller can later tell whether it was wiped.
  std::shared_ptr<SecretBytes> publish(qint64 profileId, qint64 stamp, const QString& path) {
    auto& registry = coordinator_.registry();
    const ReadySlot slot = registry.makeSlot(profileId, stamp);
    // The token ties the fill below to this producer; a pack is handed in under the token its slot
    // was started with.
    const auto start = registry.startProducer(slot, VaultReadyProducerKind::packPlaintext);
    auto cipher = std::make_shared<SecretBytes>(QByteArrayView("sealed-bytes"));
    EXPECT_EQ(
        registry
            .fillReadyPack(*start.token,
                           ReadyPack{slot, path, {1, path, kSealedPackFormat, "a2V5"}, cipher})
            .kind,
        VaultReadyFillKind::published);
    return cipher;
  }

  VaultReadCoordinator coordinator_;
  std::vector<QString> deleted_;
  // The number identifies the connection and the flag says whether that core can read vaults.
  // Reads that pass this same value are admitted while the fuse allows it.
  std::optional<CoreCarrier> current_ = CoreCarrier{42, true};
};

TEST_F(VaultReadCoordinatorTest, FuseOnlyRisesAndAllReadsRetiresThePublishedPack) {
  const auto cipher = publish(1, 1, "/h/.handoff-1.bin");
  coordinator_.disableVaultCompute("direct_timeout");
  EXPECT_EQ(coordinator_.fuseState(), VaultReadFuseState::computeDisabled);
  EXPECT_TRUE(deleted_.empty()) << "computeDisabled keeps published packs consumable";

  // The second stage also stops reads, so the waiting pack can no longer be used: its file is
  // dropped and its cipher wiped.
  coordinator_.disableVaultReads();
  EXPECT_EQ(coordinator_.fuseState(), VaultReadFuseState::allReads);
  ASSERT_EQ(deleted_.size(), 1u);
  EXPECT_EQ(deleted_[0], "/h/.handoff-1.bin ready-read-disabled:ipc_indeterminate");
  EXPECT_TRUE(cipher->empty());

  // Asking for the lower stage must not bring the fuse back down, and repeating the higher one
  // must not delete the file again.
  coordinator_.disableVaultCompute("later");
  coordinator_.disableVaultReads();
  EXPECT_EQ(coordinator_.fuseState(), VaultReadFuseState::allReads);
  EXPECT_EQ(deleted_.size(), 1u);

  EXPECT_FALSE(coordinator_.isVaultReadAdmitted(current_));
  const auto read = coordinator_.takeReadyPackForRead(1, 2, *current_, nullptr, nullptr);
  // The kind is unset rather than miss, which shows that the read was turned away at the gate and
  // not by a lookup.
  EXPECT_FALSE(read.kind);
  EXPECT_FALSE(read.handle);
}

TEST_F(VaultReadCoordinatorTest, ReadGateNeedsTheCurrentVaultCapableCarrier) {
  // Each row after the first breaks one condition. In the last the carriers are equal, so the
  // missing vault support alone refuses the read.
  struct Case {
    const char* what;
    std::optional<CoreCarrier> current;
    std::optional<CoreCarrier> asked;
    bool admitted;
  } cases[] = {
      {"same carrier", CoreCarrier{42, true}, CoreCarrier{42, true}, true},
      {"no connection", std::nullopt, CoreCarrier{42, true}, false},
      {"no carrier asked", CoreCarrier{42, true}, std::nullopt, false},
      {"older connection", CoreCarrier{43, true}, CoreCarrier{42, true}, false},
      {"core without vault", CoreCarrier{42, false}, CoreCarrier{42, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    current_ = c.current;
    EXPECT_EQ(coordinator_.isVaultReadAdmitted(c.asked), c.admitted);
  }
}

TEST_F(VaultReadCoordinatorTest, HitHandsTheHandleOnAndSeedsAClone) {
  const auto cipher = publish(1, 1, "/h/.handoff-1.bin");
  std::optional<ProducerToken> cloneToken;
  std::shared_ptr<SecretBytes> cloneCipher;
  // Only records what it is given. Having this hook set is what makes the hit reserve a producer
  // for a clone.
  coordinator_.hooks().startSealedClone = [&](ProducerToken token, ReadyPack consumed) {
    cloneToken = token;
    cloneCipher = consumed.cipher;
  };
  std::optional<ReadyHandle> seen;
  // The fourth argument asks whether the caller still owns the read, and the fifth receives the
  // handle on a hit.
  const auto read = coordinator_.takeReadyPackForRead(
      1, 1, *current_, [] { return true; }, [&](const ReadyHandle& h) { seen = h; });

  ASSERT_EQ(read.kind, VaultReadyTakeKind::hit);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->handoffPath, "/h/.handoff-1.bin");
  EXPECT_EQ(seen->keyRecord.key, "a2V5");
  EXPECT_EQ(seen->carrier, *current_);
  ASSERT_TRUE(cloneToken);
  EXPECT_EQ(cloneToken->kind, VaultReadyProducerKind::cloneSealed);
  // The clone is reserved for the slot just consumed, so its pack would serve the same profile and
  // stamp.
  EXPECT_EQ(cloneToken->slot, read.slot);
  // The same pointer, not a copy: the clone takes over the buffer, and so the hit must not wipe
  // it.
  EXPECT_EQ(cloneCipher, cipher);
  EXPECT_FALSE(cipher->empty()) << "the clone still needs the cipher";
  EXPECT_TRUE(deleted_.empty()) << "the consumed pack's file belongs to the core read now";
}

TEST_F(VaultReadCoordinatorTest, HitWithoutACloneWipesTheConsumedCipher) {
  const auto cipher = publish(1, 1, "/h/.handoff-1.bin");
  // No clone hook is set here, so nothing needs the cipher after the hit and it is wiped at once.
  const auto read = coordinator_.takeReadyPackForRead(1, 1, *current_, nullptr, nullptr);
  ASSERT_EQ(read.kind, VaultReadyTakeKind::hit);
  EXPECT_TRUE(cipher->empty());
  // The handle has its own key record, which must outlast the wiped cipher because the reader
  // still needs the key.
  EXPECT_EQ(read.handle->keyRecord.key, "a2V5");
  // No producer may stay reserved for a clone that never starts; it would make later reads look
  // busy.
  EXPECT_FALSE(coordinator_.registry().activeProducer());
}

TEST_F(VaultReadCoordinatorTest, SecondReadWaitsForTheFirstThenDisplacesItsPack) {
  auto& registry = coordinator_.registry();
  const ReadySlot first = registry.makeSlot(3, 1);
  // Started but not filled, so the registry counts stamp 1 of profile 3 as still being made.
  const auto producer = registry.startProducer(first, VaultReadyProducerKind::stageBinCipher);

  // Asks for stamp 2 while stamp 1 is in production. The answer names the running producer, which
  // lets the caller tell whom it is waiting for.
  const auto whileBusy = coordinator_.takeReadyPackForRead(3, 2, *current_, nullptr, nullptr);
  EXPECT_EQ(whileBusy.kind, VaultReadyTakeKind::busyOther);
  EXPECT_EQ(whileBusy.inFlight->number, producer.token->number);

  auto cipher = std::make_shared<SecretBytes>(QByteArrayView("c"));
  registry.fillReadyPack(*producer.token, ReadyPack{first, "/h/.handoff-first.bin", {}, cipher});
  // The finished pack is for stamp 1, so this read of stamp 2 misses. The take also clears the
  // stale pack away, deleting its file and wiping its cipher.
  const auto after = coordinator_.takeReadyPackForRead(3, 2, *current_, nullptr, nullptr);
  EXPECT_EQ(after.kind, VaultReadyTakeKind::miss);
  ASSERT_EQ(deleted_.size(), 1u);
  EXPECT_EQ(deleted_[0], "/h/.handoff-first.bin ready-slot-mismatch");
  EXPECT_TRUE(cipher->empty());
}

TEST_F(VaultReadCoordinatorTest, LostOwnerTakesNothing) {
  publish(1, 1, "/h/.handoff-1.bin");
  // The ownership check returns false, so the read ends without a kind and the pack stays
  // published for another read.
  const auto read = coordinator_.takeReadyPackForRead(
      1, 1, *current_, [] { return false; }, nullptr);
  EXPECT_FALSE(read.kind);
  EXPECT_TRUE(coordinator_.registry().hasPublishedPack());
}

TEST_F(VaultReadCoordinatorTest, AccountChangeRetiresWithAuthReason) {
  const auto cipher = publish(2, 1, "/h/.handoff-2.bin");
  // The given text becomes the end of the deletion tag, after "ready-auth:".
  coordinator_.retireReadyPackForAuth("signed-out");
  ASSERT_EQ(deleted_.size(), 1u);
  EXPECT_EQ(deleted_[0], "/h/.handoff-2.bin ready-auth:signed-out");
  EXPECT_TRUE(cipher->empty());
  EXPECT_EQ(coordinator_.registry().readEpoch(), 1);
}

// The sealed pack waits for a next read that never comes once the client
// exits: its file goes at once, not on the queued delete the exit outruns.
TEST_F(VaultReadCoordinatorTest, ExitRemovesThePublishedPacksFileAndWipesIt) {
  // A real file is needed here: exit removes it directly and bypasses the delete hook, so the
  // recorded list could not show it.
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString path = home.filePath(".handoff-0123456789abcdef01234567.bin");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("sealed");
  file.close();
  const auto cipher = publish(4, 1, path);
  coordinator_.retireReadyPackAtExit();
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(cipher->empty());
  EXPECT_FALSE(coordinator_.registry().hasPublishedPack());
  EXPECT_TRUE(deleted_.empty()) << "no queued delete left behind";
  coordinator_.retireReadyPackAtExit();  // nothing published: nothing to do
}

}  // namespace
}  // namespace quorvex
