/*
 * Exercises the registry that admits one producer at a time to prepare a pack and holds the
 * published pack until a read takes it. A slot ties a pack to a profile and a read;
 * startProducer() gives a token for it, and fillReadyPack() accepts a pack for that token while
 * the slot is still valid. Mutation windows on a profile and the registry-wide epoch make older
 * slots unusable. A pack that loses its place is handed to the retire callback or back to the
 * caller. ProducerLease ties an admission to a scope, and the last test covers the names of
 * sidecar files.
 */
#include "secure_storage/vault/ready_registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvex {
namespace {

class ReadyRegistryTest : public ::testing::Test {
 protected:
  struct Retired {
    QString path;
    QString reason;
  };

  // The tests tell packs apart by their path, so the key record and the cipher bytes are the same
  // for all of them.
  ReadyPack packFor(const ReadySlot& slot, const QString& path) {
    return ReadyPack{slot, path, VaultKeyRecord{1, path, kSealedPackFormat, "k"},
                     std::make_shared<SecretBytes>(QByteArrayView("cipher"))};
  }

  // Starts a producer for the slot and publishes its pack.
  void publish(const ReadySlot& slot, const QString& path) {
    // The kind is asserted before the token is dereferenced, since a refused start need not carry
    // one. A failed ASSERT leaves this helper only; the calling test goes on.
    const auto start = registry_.startProducer(slot, VaultReadyProducerKind::packPlaintext);
    ASSERT_EQ(start.kind, VaultReadyStartKind::started);
    ASSERT_EQ(registry_.fillReadyPack(*start.token, packFor(slot, path)).kind,
              VaultReadyFillKind::published);
  }

  // Declared before registry_ and so destroyed after it: the callback writes into this vector and
  // must not outlive it.
  std::vector<Retired> retired_;
  ReadyRegistry registry_{[this](ReadyPack pack, const QString& reason) {
    retired_.push_back({pack.handoffPath, reason});
  }};
};

TEST_F(ReadyRegistryTest, SlotFromBeforeAWindowIsMutatingDuringItAndMissAfter) {
  const ReadySlot before = registry_.makeSlot(7, 1);
  const auto start = registry_.startProducer(before, VaultReadyProducerKind::stageBinCipher);
  ASSERT_EQ(start.kind, VaultReadyStartKind::started);

  registry_.markMutationBegin(7, kMutationScopeMainBinSave);
  // The slot is out of date by now and a producer was admitted for it, yet the open window decides
  // the answer: mutating, not miss or busySameKey.
  EXPECT_EQ(registry_.takeReadyPack(before).kind, VaultReadyTakeKind::mutating);
  EXPECT_EQ(
      registry_.startProducer(registry_.makeSlot(7, 2), VaultReadyProducerKind::packPlaintext).kind,
      VaultReadyStartKind::mutating);
  // A token admitted earlier is not enough to claim a path once the window is open, so a producer
  // has to check this result before it uses the path.
  EXPECT_FALSE(registry_.claimHandoffPath(*start.token, "/h/.handoff-a.bin"));

  // The producer that started before the window finishes during it.
  EXPECT_EQ(registry_.fillReadyPack(*start.token, packFor(before, "p")).kind,
            VaultReadyFillKind::stale);
  registry_.markMutationEnd(7, kMutationScopeMainBinSave);

  // Begin and end each move the profile's counter by one, so it went from 0 to 2. The slot was
  // made at 0 and stays out of date after the window closes; a slot made now can be used.
  EXPECT_EQ(registry_.takeReadyPack(before).kind, VaultReadyTakeKind::miss);
  EXPECT_FALSE(registry_.isSlotCurrent(before));
  EXPECT_TRUE(registry_.isSlotConsumable(registry_.makeSlot(7, 3)));
}

TEST_F(ReadyRegistryTest, OnlyTheActiveProducerMayFill) {
  const ReadySlot slot = registry_.makeSlot(1, 1);
  publish(slot, "first");
  // The first fill ended its own admission, so a new producer may start while the published pack
  // is still waiting.
  const auto second = registry_.startProducer(slot, VaultReadyProducerKind::cloneSealed);
  ASSERT_EQ(second.kind, VaultReadyStartKind::started);
  EXPECT_TRUE(registry_.releaseProducer(*second.token));
  EXPECT_FALSE(registry_.releaseProducer(*second.token));

  // The token was released above, so the late pack is refused and the one already published stays
  // in place.
  const auto fill = registry_.fillReadyPack(*second.token, packFor(slot, "late"));
  EXPECT_EQ(fill.kind, VaultReadyFillKind::superseded);
  const auto take = registry_.takeReadyPack(slot);
  ASSERT_EQ(take.kind, VaultReadyTakeKind::hit);
  EXPECT_EQ(take.pack->handoffPath, "first");
}

TEST_F(ReadyRegistryTest, TokensCountFromOneAndBusyKindsNameTheProducer) {
  const ReadySlot a = registry_.makeSlot(1, 1);
  const ReadySlot b = registry_.makeSlot(1, 2);
  const auto first = registry_.startProducer(a, VaultReadyProducerKind::packPlaintext);
  ASSERT_EQ(first.kind, VaultReadyStartKind::started);
  EXPECT_EQ(first.token->number, 1u);

  const auto same = registry_.startProducer(a, VaultReadyProducerKind::packPlaintext);
  EXPECT_EQ(same.kind, VaultReadyStartKind::busySameKey);
  // The token in this refusal is that of the producer already running, not a new admission.
  EXPECT_EQ(same.token->number, 1u);
  EXPECT_EQ(registry_.startProducer(b, VaultReadyProducerKind::packPlaintext).kind,
            VaultReadyStartKind::busyOther);
  // Takes report the running producer by the same rule as starts: same slot or another one.
  EXPECT_EQ(registry_.takeReadyPack(a).kind, VaultReadyTakeKind::busySameKey);
  EXPECT_EQ(registry_.takeReadyPack(b).kind, VaultReadyTakeKind::busyOther);

  // The claimed path belongs to the admission, so releasing the producer below forgets it too.
  EXPECT_TRUE(registry_.claimHandoffPath(*first.token, "/h/.handoff-x.bin"));
  EXPECT_EQ(registry_.claimedHandoffPath(), QString("/h/.handoff-x.bin"));
  EXPECT_TRUE(registry_.releaseProducer(*first.token));
  EXPECT_FALSE(registry_.claimedHandoffPath());
  // The two refused starts above used up no number, which is why this token is 2 and not 4.
  EXPECT_EQ(registry_.startProducer(b, VaultReadyProducerKind::packPlaintext).token->number, 2u);
}

TEST_F(ReadyRegistryTest, PackForAnotherReadIsDisplaced) {
  const ReadySlot first = registry_.makeSlot(3, 1);
  const ReadySlot second = registry_.makeSlot(3, 2);
  publish(first, "first-pack");
  // The take misses, but the pack of the other slot has left the registry and travels in the
  // result. A caller therefore has to look at displaced on a miss as well.
  const auto take = registry_.takeReadyPack(second);
  EXPECT_EQ(take.kind, VaultReadyTakeKind::miss);
  ASSERT_TRUE(take.displaced);
  EXPECT_EQ(take.displaced->handoffPath, "first-pack");
  EXPECT_FALSE(registry_.hasPublishedPack());
}

TEST_F(ReadyRegistryTest, RejectedPayloadBlocksProducersOfItsSlotExceptClones) {
  const ReadySlot slot = registry_.makeSlot(5, 1);
  const auto start = registry_.startProducer(slot, VaultReadyProducerKind::stageBinCipher);
  // Rejecting ends the admission too: without any release in between, the producer for slot (5, 2)
  // can start further down.
  registry_.rejectProducerPayload(*start.token);

  EXPECT_EQ(registry_.startProducer(slot, VaultReadyProducerKind::stageBinCipher).kind,
            VaultReadyStartKind::knownPayloadRejected);
  EXPECT_EQ(registry_.startProducer(slot, VaultReadyProducerKind::packPlaintext).kind,
            VaultReadyStartKind::knownPayloadRejected);
  // The rejection is kept for the exact slot, so another slot of the same profile is still
  // admitted.
  EXPECT_EQ(
      registry_.startProducer(registry_.makeSlot(5, 2), VaultReadyProducerKind::packPlaintext).kind,
      VaultReadyStartKind::started);
  // Frees the single producer place; otherwise the clone would be refused as busy and the test
  // would say nothing about the rejection.
  registry_.releaseProducer(*registry_.activeProducer());
  const auto clone = registry_.startProducer(slot, VaultReadyProducerKind::cloneSealed);
  EXPECT_EQ(clone.kind, VaultReadyStartKind::started);
  registry_.releaseProducer(*clone.token);

  // Any mutation of any profile forgets the rejection; the old slot is then
  // stale for its own profile only.
  registry_.markMutationBegin(6, kMutationScopeProfileDelete);
  EXPECT_EQ(registry_.startProducer(slot, VaultReadyProducerKind::stageBinCipher).kind,
            VaultReadyStartKind::started);
}

TEST_F(ReadyRegistryTest, RejectingAnInactiveTokenRemembersNothing) {
  const ReadySlot slot = registry_.makeSlot(5, 1);
  const auto start = registry_.startProducer(slot, VaultReadyProducerKind::stageBinCipher);
  registry_.releaseProducer(*start.token);
  // The token is no longer active, so its verdict must not block the slot for later producers.
  registry_.rejectProducerPayload(*start.token);
  EXPECT_EQ(registry_.startProducer(slot, VaultReadyProducerKind::stageBinCipher).kind,
            VaultReadyStartKind::started);
}

TEST_F(ReadyRegistryTest, UnmatchedEndStillMovesTheCounterAndNeverGoesNegative) {
  const ReadySlot slot = registry_.makeSlot(9, 1);
  // An end without a begin moves the counter from 0 to 1 but leaves the number of open windows at
  // 0. Were it to drop to -1, the next begin would bring it to 0 and a real window would look
  // closed.
  registry_.markMutationEnd(9, kMutationScopeCorruptBinDelete);
  EXPECT_EQ(registry_.mutationCounter(9), 1);
  EXPECT_FALSE(registry_.isMutating(9));
  EXPECT_EQ(registry_.takeReadyPack(slot).kind, VaultReadyTakeKind::miss);

  // A later window is still seen as open until its own end.
  registry_.markMutationBegin(9, kMutationScopeMainBinSave);
  EXPECT_TRUE(registry_.isMutating(9));
  registry_.markMutationEnd(9, kMutationScopeMainBinSave);
  EXPECT_FALSE(registry_.isMutating(9));
  // The stray end, the begin and its end count one each: 1, 2, 3.
  EXPECT_EQ(registry_.mutationCounter(9), 3);
}

TEST_F(ReadyRegistryTest, WindowsNestAndRetireOnlyThatProfilesPack) {
  publish(registry_.makeSlot(1, 1), "pack-of-1");
  // A window on profile 2 leaves the pack of profile 1 published.
  registry_.markMutationBegin(2, kMutationScopeMainBinSave);
  EXPECT_TRUE(retired_.empty());
  EXPECT_TRUE(registry_.hasPublishedPack());

  registry_.markMutationBegin(1, kMutationScopeMainBinSave);
  ASSERT_EQ(retired_.size(), 1u);
  EXPECT_EQ(retired_[0].path, "pack-of-1");
  // The reason joins the event and the scope passed to markMutationBegin().
  EXPECT_EQ(retired_[0].reason, "mutation-begin:main-bin-save");

  // The inner pair takes the open windows of profile 1 from 1 to 2 and back to 1, so the profile
  // stays mutating until the outer end.
  registry_.markMutationBegin(1, kMutationScopeCorruptBinDelete);
  registry_.markMutationEnd(1, kMutationScopeCorruptBinDelete);
  EXPECT_TRUE(registry_.isMutating(1));
  registry_.markMutationEnd(1, kMutationScopeMainBinSave);
  EXPECT_FALSE(registry_.isMutating(1));
}

TEST_F(ReadyRegistryTest, InvalidateAllMovesTheEpochAndHandsBackThePack) {
  const ReadySlot slot = registry_.makeSlot(4, 1);
  publish(slot, "published");
  const auto taken = registry_.invalidateAllReadyPacks();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->handoffPath, "published");
  EXPECT_EQ(registry_.readEpoch(), 1);
  // The profile's own counter did not move, so the slot is still current; it is the epoch that
  // makes it unusable. Code that is about to use a pack must therefore ask isSlotConsumable().
  EXPECT_TRUE(registry_.isSlotCurrent(slot));
  EXPECT_FALSE(registry_.isSlotConsumable(slot));
  EXPECT_EQ(registry_.takeReadyPack(slot).kind, VaultReadyTakeKind::miss);
  EXPECT_EQ(registry_.startProducer(slot, VaultReadyProducerKind::cloneSealed).kind,
            VaultReadyStartKind::stale);
  // The pack was handed over by the first call, so nothing is left to return.
  EXPECT_FALSE(registry_.invalidateAllReadyPacks());
}

// A lease gives its admission back when it goes, never another producer's,
// and a moved or detached lease gives nothing back.
TEST_F(ReadyRegistryTest, LeaseGivesBackOnlyItsOwnAdmission) {
  const ReadySlot slot = registry_.makeSlot(3, 1);
  {
    ProducerLease lease(
        registry_, *registry_.startProducer(slot, VaultReadyProducerKind::stageBinCipher).token);
    // The admission moves along with the lease. Releasing the emptied one must do nothing, and
    // moved gives the admission back at the end of the block.
    ProducerLease moved = std::move(lease);
    lease.release();
    EXPECT_TRUE(registry_.activeProducer().has_value());
  }
  EXPECT_FALSE(registry_.activeProducer().has_value());

  // Filled, then a newer producer: the old lease going must leave it be.
  std::optional<ProducerLease> filled;
  // Held in an optional so that reset() can destroy the lease at a chosen point, after another
  // producer has started.
  filled.emplace(registry_,
                 *registry_.startProducer(slot, VaultReadyProducerKind::packPlaintext).token);
  ASSERT_EQ(registry_.fillReadyPack(filled->token(), packFor(slot, "/h/a")).kind,
            VaultReadyFillKind::published);
  const auto next =
      registry_.startProducer(registry_.makeSlot(4, 1), VaultReadyProducerKind::stageBinCipher);
  ASSERT_EQ(next.kind, VaultReadyStartKind::started);
  // The fill already ended this lease's admission, so its destructor finds another token active
  // and must leave that one alone.
  filled.reset();
  EXPECT_EQ(registry_.activeProducer(), next.token);

  // Detached: the release is someone else's now.
  {
    // Wraps the token that is already active. After detach() the destructor does nothing, and the
    // explicit release below still succeeds.
    ProducerLease handedOn(registry_, *next.token);
    handedOn.detach();
  }
  EXPECT_EQ(registry_.activeProducer(), next.token);
  EXPECT_TRUE(registry_.releaseProducer(*next.token));
}

TEST(ProfileSidecarName, AcceptsOnlyLowerHexOfExactLengthsForThatProfile) {
  const QString g = "0123456789abcdef01234567";          // 24
  const QString r = "0123456789abcdef0123456789abcdef";  // 32
  // The lengths are tried on both sides: 31 and 33 digits where 32 are needed, 23 where 24 are.
  // The name starting with 112 contains a valid name for 12, so the match has to be tied to the
  // start, and the .tmp case ties it to the end.
  struct Case {
    QString name;
    bool accepted;
  } cases[] = {
      {"12.vault-" + g + "-ready-" + r, true},
      {"12.vault-" + g + "-pending-" + r, true},
      {"12.vault-" + g.toUpper() + "-ready-" + r, false},
      {"12.vault-" + g + "-ready-" + r.left(31), false},
      {"12.vault-" + g + "-ready-" + r + "0", false},
      {"12.vault-" + g.left(23) + "-ready-" + r, false},
      {"12.vault-" + g + "-done-" + r, false},
      {"112.vault-" + g + "-ready-" + r, false},
      {"12.vault-" + g + "-ready-" + r + ".tmp", false},
      {"12.bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(isProfileSidecarName(c.name, 12), c.accepted);
  }
}

}  // namespace
}  // namespace quorvex
