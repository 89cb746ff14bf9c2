#pragma once
// Bookkeeping that decides whether a sealed pack already on disk may serve a
// given core read, and that admits one pack producer at a time. Every
// operation is synchronous and runs on the UI thread, so each is atomic with
// respect to the others. Staleness is detected by counters: a profile's
// mutation counter moves at both ends of every mutation window, and the read
// epoch moves when all packs are invalidated.
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "models/enums/secure_storage_enums.h"
#include "secure_storage/crypto/secret_bytes.h"
#include "secure_storage/vault/vault_key_record.h"

namespace quorvex {

struct ReadySlot {
  qint64 profileId = 0;
  qint64 mutationCounter = 0;
  qint64 readEpoch = 0;
  qint64 readStamp = 0;
  bool operator==(const ReadySlot&) const = default;
};

struct ReadyPack {
  ReadySlot slot;
  QString handoffPath;
  VaultKeyRecord keyRecord;
  // Shared so that a pack handed on (to a clone) and the registry's copy
  // wipe the same buffer exactly once.
  std::shared_ptr<SecretBytes> cipher;
};

struct ProducerToken {
  quint64 number = 0;
  ReadySlot slot;
  VaultReadyProducerKind kind = VaultReadyProducerKind::stageBinCipher;
  bool operator==(const ProducerToken& o) const { return number == o.number; }
};

struct ReadyStartResult {
  VaultReadyStartKind kind;
  // The new token on started; the producer in flight on busy kinds.
  std::optional<ProducerToken> token;
};

struct ReadyFillResult {
  VaultReadyFillKind kind;
  std::optional<ReadyPack> replaced;  // on published: the caller retires it
};

struct ReadyTakeResult {
  VaultReadyTakeKind kind;
  std::optional<ReadyPack> pack;       // on hit
  std::optional<ReadyPack> displaced;  // a published pack for another slot
  std::optional<ProducerToken> inFlight;
};

class ReadyRegistry {
 public:
  // Retires a pack taken out of the registry by a mutation window: deletes
  // its handoff file and wipes its cipher. Reason is e.g. "mutation-begin:<scope>".
  using Retirer = std::function<void(ReadyPack pack, const QString& reason)>;

  explicit ReadyRegistry(Retirer retirer);

  ReadySlot makeSlot(qint64 profileId, qint64 readStamp) const;
  bool isMutating(qint64 profileId) const;
  bool isSlotCurrent(const ReadySlot& slot) const;
  bool isSlotConsumable(const ReadySlot& slot) const;

  ReadyStartResult startProducer(const ReadySlot& slot, VaultReadyProducerKind kind);
  bool releaseProducer(const ProducerToken& token);
  void rejectProducerPayload(const ProducerToken& token);
  bool claimHandoffPath(const ProducerToken& token, const QString& path);
  bool isProducerSettledCurrent(const ProducerToken& token) const;
  bool isProducerSettledConsumable(const ProducerToken& token) const;
  ReadyFillResult fillReadyPack(const ProducerToken& token, ReadyPack pack);
  ReadyTakeResult takeReadyPack(const ReadySlot& slot);

  void markMutationBegin(qint64 profileId, const QString& scope);
  void markMutationEnd(qint64 profileId, const QString& scope);
  std::optional<ReadyPack> invalidateAllReadyPacks();

  qint64 mutationCounter(qint64 profileId) const { return counters_.value(profileId, 0); }
  qint64 readEpoch() const { return readEpoch_; }
  const std::optional<ProducerToken>& activeProducer() const { return active_; }
  const std::optional<QString>& claimedHandoffPath() const { return claimedPath_; }
  bool hasPublishedPack() const { return published_.has_value(); }
  const std::optional<ReadyPack>& publishedPack() const { return published_; }

 private:
  bool isCurrentFor(const ReadySlot& slot) const;
  void retirePublishedOf(qint64 profileId, const QString& reason);

  Retirer retirer_;
  QHash<qint64, qint64> counters_;
  QHash<qint64, int> openWindows_;
  qint64 readEpoch_ = 0;
  quint64 producerCounter_ = 0;
  std::optional<ReadyPack> published_;
  std::optional<ProducerToken> active_;
  std::optional<QString> claimedPath_;
  std::optional<ProducerToken> rejected_;
};

// The admission of one producer, given back to the registry when the lease
// goes: a way out that forgets the release cannot leave the slot busy. A
// release after a fill or a payload rejection finds the producer gone and
// does nothing. A coroutine that takes a lease moves it into a local first,
// so the release happens when its body ends, not when its frame is freed.
class ProducerLease {
 public:
  ProducerLease() = default;
  ProducerLease(ReadyRegistry& registry, ProducerToken token)
      : registry_(&registry), token_(token) {}
  ProducerLease(ProducerLease&& other) noexcept
      : registry_(std::exchange(other.registry_, nullptr)), token_(other.token_) {}
  ProducerLease& operator=(ProducerLease&& other) noexcept;
  ProducerLease(const ProducerLease&) = delete;
  ProducerLease& operator=(const ProducerLease&) = delete;
  ~ProducerLease() { release(); }

  const ProducerToken& token() const { return token_; }
  void release();
  // The release becomes someone else's (a late handler's); the token stays
  // readable.
  void detach() { registry_ = nullptr; }

 private:
  ReadyRegistry* registry_ = nullptr;
  ProducerToken token_;
};

// Scopes of the mutation windows.
inline constexpr const char* kMutationScopeMainBinSave = "main-bin-save";
inline constexpr const char* kMutationScopeCorruptBinDelete = "corrupt-bin-delete";
inline constexpr const char* kMutationScopeProfileDelete = "profile-delete";

// "<id>.vault-<24 hex>-pending-<32 hex>" or "...-ready-<32 hex>", lower-case
// hexadecimal only.
bool isProfileSidecarName(const QString& baseName, qint64 profileId);

}  // namespace quorvex
