/*
 * Keeps at most one published pack and one active producer, and compares counters to decide
 * whether either still fits the profile's state. makeSlot freezes the counters, and later calls
 * compare that slot with the live ones. An admitted producer gets a numbered token, may claim a
 * path, and ends by filling, releasing or rejecting. Mutation windows and epoch bumps make older
 * slots stale, so a late fill is refused.
 */
#include "secure_storage/vault/ready_registry.h"

#include <QRegularExpression>

namespace quorvex {

ReadyRegistry::ReadyRegistry(Retirer retirer) : retirer_(std::move(retirer)) {}

// With the counter at 4, a window's begin makes it 5 and its end 6. A slot made inside the window
// holds 5, so it is refused while the window is open and stale afterwards.
ReadySlot ReadyRegistry::makeSlot(qint64 profileId, qint64 readStamp) const {
  return ReadySlot{profileId, mutationCounter(profileId), readEpoch_, readStamp};
}

bool ReadyRegistry::isMutating(qint64 profileId) const {
  return openWindows_.value(profileId, 0) > 0;
}

// Leaves out the read epoch: after an invalidation a slot can still be current but is no longer
// consumable.
bool ReadyRegistry::isSlotCurrent(const ReadySlot& slot) const {
  return slot.mutationCounter == mutationCounter(slot.profileId) && !isMutating(slot.profileId);
}

bool ReadyRegistry::isSlotConsumable(const ReadySlot& slot) const {
  return isSlotCurrent(slot) && slot.readEpoch == readEpoch_;
}

// Leaves out open windows, so callers test those separately, and takes and starts can answer
// mutating and stale differently.
bool ReadyRegistry::isCurrentFor(const ReadySlot& slot) const {
  return slot.mutationCounter == mutationCounter(slot.profileId) && slot.readEpoch == readEpoch_;
}

ReadyStartResult ReadyRegistry::startProducer(const ReadySlot& slot, VaultReadyProducerKind kind) {
  if (isMutating(slot.profileId)) return {VaultReadyStartKind::mutating, std::nullopt};
  if (!isCurrentFor(slot)) return {VaultReadyStartKind::stale, std::nullopt};
  // The whole slot must match, read stamp included, so a read with a new stamp may try again.
  if (kind != VaultReadyProducerKind::cloneSealed && rejected_ && rejected_->slot == slot)
    return {VaultReadyStartKind::knownPayloadRejected, std::nullopt};
  if (!active_) {
    active_ = ProducerToken{++producerCounter_, slot, kind};
    claimedPath_.reset();
    return {VaultReadyStartKind::started, active_};
  }
  return {active_->slot == slot ? VaultReadyStartKind::busySameKey : VaultReadyStartKind::busyOther,
          active_};
}

bool ReadyRegistry::releaseProducer(const ProducerToken& token) {
  // Tokens compare by number alone, so a producer that is no longer active cannot release its
  // successor.
  if (!active_ || !(*active_ == token)) return false;
  active_.reset();
  claimedPath_.reset();
  return true;
}

void ReadyRegistry::rejectProducerPayload(const ProducerToken& token) {
  if (releaseProducer(token)) rejected_ = token;
}

bool ReadyRegistry::claimHandoffPath(const ProducerToken& token, const QString& path) {
  if (!active_ || !(*active_ == token)) return false;
  if (!isCurrentFor(token.slot) || isMutating(token.slot.profileId)) return false;
  claimedPath_ = path;
  return true;
}

bool ReadyRegistry::isProducerSettledCurrent(const ProducerToken& token) const {
  return active_ && *active_ == token && isSlotCurrent(token.slot);
}

bool ReadyRegistry::isProducerSettledConsumable(const ProducerToken& token) const {
  return active_ && *active_ == token && isSlotConsumable(token.slot);
}

ReadyFillResult ReadyRegistry::fillReadyPack(const ProducerToken& token, ReadyPack pack) {
  if (!active_ || !(*active_ == token)) return {VaultReadyFillKind::superseded, std::nullopt};
  // The producer ends here even when its pack turns out stale, so its lease has nothing left to
  // release.
  active_.reset();
  claimedPath_.reset();
  if (isCurrentFor(token.slot) && !isMutating(token.slot.profileId) && pack.slot == token.slot) {
    std::optional<ReadyPack> previous(std::move(pack));
    previous.swap(published_);
    return {VaultReadyFillKind::published, std::move(previous)};
  }
  return {VaultReadyFillKind::stale, std::nullopt};
}

ReadyTakeResult ReadyRegistry::takeReadyPack(const ReadySlot& slot) {
  ReadyTakeResult result{VaultReadyTakeKind::miss, std::nullopt, std::nullopt, std::nullopt};
  if (isMutating(slot.profileId)) {
    result.kind = VaultReadyTakeKind::mutating;
    return result;
  }
  // A stale slot gets a miss and leaves the published pack where it is.
  if (!isCurrentFor(slot)) return result;
  if (published_) {
    if (published_->slot == slot) {
      result.kind = VaultReadyTakeKind::hit;
      result.pack = std::move(published_);
      // A moved-from optional still counts as engaged, so the reset is what empties it.
      published_.reset();
      return result;
    }
    result.displaced = std::move(published_);
    published_.reset();
  }
  if (active_) {
    result.kind =
        active_->slot == slot ? VaultReadyTakeKind::busySameKey : VaultReadyTakeKind::busyOther;
    result.inFlight = active_;
  }
  return result;
}

void ReadyRegistry::retirePublishedOf(qint64 profileId, const QString& reason) {
  if (!published_ || published_->slot.profileId != profileId) return;
  // Taken out before the callback runs, which therefore finds no published pack.
  ReadyPack pack = std::move(*published_);
  published_.reset();
  if (retirer_) retirer_(std::move(pack), reason);
}

void ReadyRegistry::markMutationBegin(qint64 profileId, const QString& scope) {
  counters_[profileId] = mutationCounter(profileId) + 1;
  openWindows_[profileId] = openWindows_.value(profileId, 0) + 1;
  rejected_.reset();
  retirePublishedOf(profileId, QStringLiteral("mutation-begin:") + scope);
}

void ReadyRegistry::markMutationEnd(qint64 profileId, const QString& scope) {
  const int open = openWindows_.value(profileId, 0);
  // Nested windows close one at a time; an end without a begin still moves the counter.
  if (open <= 1)
    openWindows_.remove(profileId);
  else
    openWindows_[profileId] = open - 1;
  counters_[profileId] = mutationCounter(profileId) + 1;
  rejected_.reset();
  retirePublishedOf(profileId, QStringLiteral("mutation-end:") + scope);
}

std::optional<ReadyPack> ReadyRegistry::invalidateAllReadyPacks() {
  // An active producer keeps its admission, but its fill will be stale because its slot holds the
  // old epoch.
  ++readEpoch_;
  rejected_.reset();
  std::optional<ReadyPack> taken = std::move(published_);
  published_.reset();
  return taken;
}

ProducerLease& ProducerLease::operator=(ProducerLease&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = std::exchange(other.registry_, nullptr);
    token_ = other.token_;
  }
  return *this;
}

void ProducerLease::release() {
  if (auto* registry = std::exchange(registry_, nullptr)) registry->releaseProducer(token_);
}

bool isProfileSidecarName(const QString& baseName, qint64 profileId) {
  static const QRegularExpression pattern(
      QStringLiteral("^(-?\\d+)\\.vault-[0-9a-f]{24}-(pending|ready)-[0-9a-f]{32}$"));
  const auto match = pattern.match(baseName);
  return match.hasMatch() && match.captured(1) == QString::number(profileId);
}

}  // namespace quorvex
