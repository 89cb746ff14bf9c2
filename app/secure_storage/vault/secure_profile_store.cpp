/*
 * Decides from YAML text whether a configuration lists remote nodes, and fronts the saving,
 * deleting, probing and core reading of stored profiles. The content gate reads an event stream
 * first and falls back to a yaml-cpp tree when the stream gives no answer. The constructor builds
 * shared helpers from context services and hooks three callbacks into the read coordinator, which
 * the destructor clears. Saving or deleting a profile runs under the profile owner lock, and saves
 * wipe their plaintext afterwards; probes and reads go straight to the helpers. Core reads,
 * cleanup and the store's own queries share one bookkeeping object.
 */
#include "secure_storage/vault/secure_profile_store.h"

#include <yaml.h>

#include <yaml-cpp/yaml.h>

#include <typeinfo>

#include "foundation/app_context.h"
#include "foundation/files/local_storage_failure_tracker.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/storage_log.h"
#include "secure_storage/vault/core_vault_link.h"
#include "secure_storage/vault/handoff_file_side.h"
#include "secure_storage/vault/profile_background.h"
#include "secure_storage/vault/profile_core_read.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/profile_owner_lock.h"
#include "secure_storage/vault/profile_readability.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "secure_storage/vault/profile_writes.h"
#include "secure_storage/vault/read_bookkeeping.h"
#include "secure_storage/vault/ready_pack_production.h"
#include "secure_storage/vault/transient_cleanup.h"
#include "secure_storage/vault/vault_validation.h"

namespace quorvex {

// ---------------------------------------------------------------------------
// Content gate

namespace {

// Entries must be lower case and without surrounding blanks, because isRemoteType normalises the
// type before looking it up here.
const QStringList& localNodeTypes() {
  static const QStringList local = {QStringLiteral("direct"), QStringLiteral("dns"),
                                    QStringLiteral("reject"), QStringLiteral("reject-drop"),
                                    QStringLiteral("pass"),   QStringLiteral("compatible")};
  return local;
}

// Whatever is not on the local list counts as remote, unknown types included: " Direct " becomes
// "direct" and is local, while "ss" is remote.
bool isRemoteType(const std::string& type) {
  return !localNodeTypes().contains(QString::fromStdString(type).trimmed().toLower());
}

// An entry that is no mapping, or whose type is missing, null or a collection, counts as not
// remote rather than as an error.
bool isRemoteNodeEntry(const YAML::Node& entry) {
  if (!entry.IsMap()) return false;
  const YAML::Node type = entry["type"];
  if (!type || !type.IsScalar()) return false;
  return isRemoteType(type.Scalar());
}

// Builds the whole tree and answers in every case: text that yaml-cpp refuses becomes undecidable,
// with the exception's type name as the detail.
ManagedContentCheck checkWithYamlCpp(const std::string& utf8) {
  YAML::Node root;
  try {
    root = YAML::Load(utf8);
  } catch (const std::exception& e) {
    return {ManagedConfigVerdict::undecidable, exceptionTypeName(e)};
  }
  if (!root.IsMap())
    return {ManagedConfigVerdict::noRemoteNodes, QStringLiteral("top-level-not-map")};
  // The lookups go through a const reference because operator[] on a non-const yaml-cpp node may
  // add the missing key to the tree.
  const YAML::Node& top = root;
  const YAML::Node proxies = top["proxies"];
  // A "proxies" value that is not a list is passed over, and the answer then depends on the
  // providers alone.
  if (proxies && proxies.IsSequence()) {
    for (const YAML::Node& entry : proxies)
      if (isRemoteNodeEntry(entry)) return {ManagedConfigVerdict::hasRemoteNodes, QString()};
  }
  const YAML::Node providers = top["proxy-providers"];
  // A bare "proxy-providers:" has a null value and counts as absent; an empty mapping there still
  // counts as present.
  const bool hasProviders = providers && !providers.IsNull();
  return {ManagedConfigVerdict::noRemoteNodes,
          hasProviders ? QStringLiteral("provider-only") : QStringLiteral("no-proxies")};
}

// The same verdict read from libyaml's event stream, without a tree: a
// subscription of 50,000 nodes took yaml-cpp about a second. None when the
// stream holds what only a tree answers the same way (an alias) or what
// libyaml refuses; yaml-cpp then reads it as before.
class GateEvents {
 public:
  // libyaml keeps a pointer to the input instead of copying it, so `text` must outlive this object
  // and stay unchanged meanwhile.
  explicit GateEvents(const std::string& text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~GateEvents() {
    if (have_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  // The parser and the current event own heap memory that the destructor frees, so a copy would
  // free it twice.
  GateEvents(const GateEvents&) = delete;
  GateEvents& operator=(const GateEvents&) = delete;

  // False at an error or an alias: the reading stops.
  bool next() {
    // An event owns its strings, so the previous one is released before the parser overwrites it.
    // What scalar() returned earlier is a copy and survives this.
    if (have_) yaml_event_delete(&event_);
    // After a parse error have_ is false and the destructor leaves the event alone; after an alias
    // it stays true, so that event is still released.
    have_ = yaml_parser_parse(&parser_, &event_) != 0;
    return have_ && event_.type != YAML_ALIAS_EVENT;
  }
  yaml_event_type_t type() const { return event_.type; }
  // Valid only while the current event is a scalar, since the data is a union. The explicit length
  // keeps embedded zero bytes.
  std::string scalar() const {
    return std::string(reinterpret_cast<const char*>(event_.data.scalar.value), event_.data.scalar.length);
  }
  // yaml-cpp's null: a plain ~, null, Null, NULL or nothing.
  bool nullScalar() const {
    // The style matters: a quoted "null" or "" is an ordinary string, not a null.
    if (event_.type != YAML_SCALAR_EVENT || event_.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
    const std::string value = scalar();
    return value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL";
  }
  // The rest of the node whose first event is the current one.
  bool skipNode() {
    // A scalar is a single event, so there is nothing left to skip. In either case the node's last
    // event stays current, and the caller's next() moves on to what follows.
    if (type() != YAML_MAPPING_START_EVENT && type() != YAML_SEQUENCE_START_EVENT) return true;
    // For [a, [b]] the depth starts at 1, rises to 2 at the inner list, and falls to 1 and then 0
    // at the two ends, where the loop stops.
    for (int depth = 1; depth > 0;) {
      if (!next()) return false;
      if (type() == YAML_MAPPING_START_EVENT || type() == YAML_SEQUENCE_START_EVENT) ++depth;
      if (type() == YAML_MAPPING_END_EVENT || type() == YAML_SEQUENCE_END_EVENT) --depth;
    }
    return true;
  }

 private:
  yaml_parser_t parser_;
  yaml_event_t event_{};
  bool have_ = false;
};

// Whether one entry of the proxies list is a remote node; none: stop.
std::optional<bool> remoteEntry(GateEvents& events) {
  // An entry such as a bare string is read to its end and counts as not remote, which keeps the
  // stream in step for the next entry.
  if (events.type() != YAML_MAPPING_START_EVENT) {
    if (!events.skipNode()) return std::nullopt;
    return false;
  }
  // The first "type" key decides: {type: direct, type: ss} yields false.
  bool remote = false, typeSeen = false;
  while (true) {
    if (!events.next()) return std::nullopt;
    if (events.type() == YAML_MAPPING_END_EVENT) return remote;
    const bool typeKey = events.type() == YAML_SCALAR_EVENT && events.scalar() == "type";
    // The key may itself be a collection, so it is skipped as a whole before next() reaches the
    // first event of its value.
    if (!events.skipNode() || !events.next()) return std::nullopt;
    if (typeKey && !typeSeen) {
      typeSeen = true;
      // A plain null type is excluded here because the tree reading does not see it as a scalar
      // either; without this test the two readers would disagree.
      remote = events.type() == YAML_SCALAR_EVENT && !events.nullScalar() && isRemoteType(events.scalar());
    }
    if (!events.skipNode()) return std::nullopt;
  }
}

// None means no verdict, not "no remote nodes"; the caller then asks yaml-cpp.
std::optional<ManagedContentCheck> checkWithLibyaml(const std::string& utf8) {
  GateEvents events(utf8);
  if (!events.next() || events.type() != YAML_STREAM_START_EVENT || !events.next()) return std::nullopt;
  // Text holding nothing but comments is not blank, yet its stream ends without a document.
  if (events.type() == YAML_STREAM_END_EVENT)
    return ManagedContentCheck{ManagedConfigVerdict::noRemoteNodes, QStringLiteral("top-level-not-map")};
  if (events.type() != YAML_DOCUMENT_START_EVENT || !events.next()) return std::nullopt;
  if (events.type() != YAML_MAPPING_START_EVENT) {
    // The rest of the document is still read, so an error or alias further on gives none instead
    // of a premature verdict.
    if (!events.skipNode() || !events.next() || events.type() != YAML_DOCUMENT_END_EVENT) return std::nullopt;
    return ManagedContentCheck{ManagedConfigVerdict::noRemoteNodes, QStringLiteral("top-level-not-map")};
  }
  bool remote = false, proxiesSeen = false, providersSeen = false, hasProviders = false;
  while (true) {
    if (!events.next()) return std::nullopt;
    if (events.type() == YAML_MAPPING_END_EVENT) break;
    // A key that is a collection becomes the empty string, which matches neither name below, so
    // its value is merely skipped.
    const std::string key = events.type() == YAML_SCALAR_EVENT ? events.scalar() : std::string();
    if (!events.skipNode() || !events.next()) return std::nullopt;
    // Only the first "proxies" key is evaluated; a repeated one falls through to skipNode below.
    if (key == "proxies" && !proxiesSeen) {
      proxiesSeen = true;
      if (events.type() == YAML_SEQUENCE_START_EVENT) {
        while (true) {
          if (!events.next()) return std::nullopt;
          if (events.type() == YAML_SEQUENCE_END_EVENT) break;
          const std::optional<bool> entry = remoteEntry(events);
          if (!entry) return std::nullopt;
          // Reading goes on after a remote node is found, so a later error or alias can still hand
          // the text to yaml-cpp. With the types direct, ss, dns, `remote` goes false, true, true.
          remote = remote || *entry;
        }
        // The list has been consumed up to its end event, so the loop can go straight to the next
        // key.
        continue;
      }
    } else if (key == "proxy-providers" && !providersSeen) {
      providersSeen = true;
      // Tests the value's first event without consuming it; skipNode below passes over the rest.
      hasProviders = !events.nullScalar();
    }
    if (!events.skipNode()) return std::nullopt;
  }
  // The first document is the whole answer, as for yaml-cpp's Load.
  if (!events.next() || events.type() != YAML_DOCUMENT_END_EVENT) return std::nullopt;
  // A remote node outranks providers; whether providers exist only selects the detail text when no
  // remote node was found.
  if (remote) return ManagedContentCheck{ManagedConfigVerdict::hasRemoteNodes, QString()};
  return ManagedContentCheck{ManagedConfigVerdict::noRemoteNodes,
                             hasProviders ? QStringLiteral("provider-only") : QStringLiteral("no-proxies")};
}

}  // namespace

ManagedContentCheck checkManagedContent(const QString& text) {
  if (text.trimmed().isEmpty())
    return {ManagedConfigVerdict::noRemoteNodes, QStringLiteral("blank")};
  std::string utf8 = text.toStdString();
  std::optional<ManagedContentCheck> verdict = checkWithLibyaml(utf8);
  // The tree reading returns a verdict for every input, so the dereference below has a value.
  if (!verdict) verdict = checkWithYamlCpp(utf8);
  // Both readers are finished by now. The event reader points into this buffer, so it must not be
  // cleared while a GateEvents exists.
  std::fill(utf8.begin(), utf8.end(), '\0');
  return *verdict;
}

// ---------------------------------------------------------------------------
// The store

SecureProfileStore::SecureProfileStore(AppContext& context) {
  // Resolved once, in this order: the context creates a service on first use.
  VaultReadCoordinator* coordinator = &context.service<VaultReadCoordinator>();
  HandoffFileSide* channel = &context.service<HandoffFileSide>();
  LegacyPlaintextIoCoordinator* legacy = &context.service<LegacyPlaintextIoCoordinator>();
  CoreVaultLink* link = &context.service<CoreVaultLink>();
  owner_ = &context.service<ProfileOwnerLock>();
  InstallationIdentity* identity = &context.service<InstallationIdentity>();
  jobs_ = &context.service<ProfileBackgroundJobs>();
  LocalStorageFailureTracker* tracker = &localStorageFailureTracker();
  ProfileFileReader* reader = &context.service<ProfileFileReader>();
  coordinator_ = coordinator;
  // The registry is part of the coordinator, so this pointer is good only as long as the
  // coordinator lives.
  ReadyRegistry* registry = &coordinator->registry();

  // The core read and the cleanup must receive the same object, which liveHandle and retrySetSize
  // also query.
  auto reads = std::make_shared<ReadBookkeeping>();
  auto validation = std::make_shared<VaultValidation>(coordinator, channel, link);
  probes_ = std::make_shared<ProfileReadabilityProbe>(registry, reader, identity);
  // Must exist before read_, which takes it as an argument; in the same way probes_ comes before
  // writes_.
  ready_ = std::make_shared<ReadyPackProduction>(coordinator, channel, jobs_);
  writes_ = std::make_shared<ProfileWrites>(validation, probes_, identity, registry, legacy);
  read_ = std::make_shared<ProfileCoreRead>(coordinator, legacy, reader, identity, tracker, reads,
                                            ready_);
  cleanup_ = std::make_shared<TransientCleanup>(reads, legacy, channel, registry);
  // Moved last, after read_ and cleanup_ have taken their copies; an earlier move would hand them
  // a null pointer.
  reads_ = std::move(reads);

  auto& hooks = coordinator->hooks();
  hooks.deleteHandoffFile = [channel](const QString& path, const QString& tag) {
    channel->deleteBestEffort(path, tag);
  };
  hooks.currentCoreCarrier = [link] { return link->currentCoreCarrier(); };
  // The hook is stored in the coordinator, so a strong pointer would keep the pack production
  // alive beyond this store.
  std::weak_ptr<ReadyPackProduction> weak = ready_;
  hooks.startSealedClone = [weak](ProducerToken token, ReadyPack consumed) {
    auto self = weak.lock();
    PackMaterial pack{consumed.cipher, consumed.keyRecord.key};
    wipeString(consumed.keyRecord.key);
    // With the production gone there is nobody to clone for, so the pack is wiped and dropped.
    if (!self) {
      pack.wipe();
      return;
    }
    ReadyPackProduction::cloneConsumed(std::move(self), token, std::move(pack));
  };
}

SecureProfileStore::~SecureProfileStore() {
  // The coordinator may outlive the services these hooks reach.
  auto& hooks = coordinator_->hooks();
  // An empty std::function throws when called, so whoever uses a hook has to test it first.
  hooks.startSealedClone = nullptr;
  hooks.deleteHandoffFile = nullptr;
  hooks.currentCoreCarrier = nullptr;
}

bool SecureProfileStore::isActiveHandoffSource(const QString& path) const {
  return cleanup_->isActiveHandoffSource(path);
}

// The returned test may outlive the store: it holds the cleanup weakly and answers false once that
// is gone.
ActiveSourceTest SecureProfileStore::activeSourceTest() const {
  std::weak_ptr<TransientCleanup> weak = cleanup_;
  return [weak](const QString& path) {
    auto cleanup = weak.lock();
    return cleanup && cleanup->isActiveHandoffSource(path);
  };
}

std::optional<CoreReadHandle> SecureProfileStore::liveHandle(qint64 id) const {
  return reads_->liveHandle(id);
}

int SecureProfileStore::retrySetSize() const {
  return reads_->retrySetSize();
}

int SecureProfileStore::pendingBackgroundJobs() const {
  return jobs_->pending();
}

// ---------------------------------------------------------------------------
// Saving

namespace {

// Waits for a save and wipes its plaintext whether the save succeeded or
// threw; the failure then goes on to the caller.
QCoro::Task<> awaitThenWipe(QCoro::Task<> saving, std::shared_ptr<SecretBytes> plain) {
  // The exception is parked rather than left to propagate, so that the wipe below runs on both
  // paths.
  std::exception_ptr failure;
  try {
    co_await std::move(saving);
  } catch (...) {
    failure = std::current_exception();
  }
  // The running save shares this buffer, so it may be cleared only after the save has ended.
  plain->clear();
  if (failure) std::rethrow_exception(failure);
}
}  // namespace

QCoro::Task<> SecureProfileStore::saveProfile(qint64 id, QByteArray bytes, QString cid,
                                              WriteOwner owner, bool retireLegacy,
                                              SaveValidationFallbackPolicy policy,
                                              const OwnerToken* parent) {
  // The job captures its own shared pointer instead of `this`, so it does not depend on the
  // store's member while it runs.
  auto writes = writes_;
  // The one buffer is shared by the locked job, which reads it, and by awaitThenWipe, which clears
  // it.
  auto plain = std::make_shared<SecretBytes>(SecretBytes::takeFrom(bytes));
  // The label names the operation and the profile, for instance "save#42". `parent` is handed on
  // unchanged to the owner lock.
  auto locked = owner_->runAsProfileOwner(QStringLiteral("save#%1").arg(id), parent,
                                          [writes, id, plain, cid, owner, retireLegacy, policy]() {
                                            return ProfileWrites::save(writes, id, plain, cid,
                                                                       owner, retireLegacy, policy);
                                          });
  auto wiping = awaitThenWipe(std::move(locked), std::move(plain));
  co_await std::move(wiping);
}

// Follows the same lock and wipe steps as saveProfile, but passes on no cid, write owner, legacy
// retirement or validation policy.
QCoro::Task<> SecureProfileStore::saveProfileRaw(qint64 id, QByteArray bytes,
                                                 const OwnerToken* parent) {
  auto writes = writes_;
  auto plain = std::make_shared<SecretBytes>(SecretBytes::takeFrom(bytes));
  auto locked = owner_->runAsProfileOwner(
      QStringLiteral("saveRaw#%1").arg(id), parent,
      [writes, id, plain]() { return ProfileWrites::saveRaw(writes, id, plain); });
  auto wiping = awaitThenWipe(std::move(locked), std::move(plain));
  co_await std::move(wiping);
}

QCoro::Task<> SecureProfileStore::deleteProfileRaw(qint64 id, const OwnerToken* parent) {
  // The job needs nothing but the id, so unlike the other locked operations it captures no shared
  // helper.
  auto locked = owner_->runAsProfileOwner(QStringLiteral("deleteRaw#%1").arg(id), parent,
                                          [id]() { return ProfileWrites::deleteRaw(id); });
  co_await std::move(locked);
}

QCoro::Task<> SecureProfileStore::deleteProfileFiles(qint64 id, const OwnerToken* parent) {
  auto writes = writes_;
  auto locked =
      owner_->runAsProfileOwner(QStringLiteral("delete#%1").arg(id), parent,
                                [writes, id]() { return ProfileWrites::deleteFiles(writes, id); });
  co_await std::move(locked);
}

// Not a coroutine itself: it returns the helper's task, which is given the shared pointer and not
// the store.
QCoro::Task<ProfileReadability> SecureProfileStore::probeEncryptedLastGood(qint64 id) {
  return ProfileReadabilityProbe::probeEncryptedLastGood(probes_, id);
}

QCoro::Task<ProfileReadability> SecureProfileStore::probeProfileReadability(qint64 id) {
  return ProfileReadabilityProbe::probeProfileReadability(probes_, id);
}

QCoro::Task<bool> SecureProfileStore::isStoredProfileReadable(std::optional<qint64> id) {
  if (!id) co_return false;
  auto probing = ProfileReadabilityProbe::probeProfileReadability(probes_, *id);
  // Every verdict except absentOrCorrupt counts as readable; a missing id was already answered
  // with false.
  co_return co_await std::move(probing) != ProfileReadability::absentOrCorrupt;
}

// ---------------------------------------------------------------------------
// Reading for the core

QCoro::Task<std::optional<CoreReadHandle>> SecureProfileStore::prepareForCoreRead(
    std::optional<qint64> id, qint64 readStamp, std::function<bool()> ownerCheck,
    std::optional<CoreCarrier> carrier, bool allowVault) {
  // Reads are not wrapped in the owner lock here, unlike saves; the ownerCheck callback is passed
  // down to the core read instead.
  return ProfileCoreRead::prepareForCoreRead(read_, id, readStamp, std::move(ownerCheck), carrier,
                                             allowVault);
}

QCoro::Task<std::optional<QString>> SecureProfileStore::probeLegacyYaml(qint64 id) {
  return ProfileCoreRead::probeLegacyYaml(id);
}

QCoro::Task<CorruptProbeVerdict> SecureProfileStore::deleteCorruptBinIfUnchanged(
    QString file, std::optional<QByteArray> bytesRead, QString label, std::optional<qint64> id) {
  return ProfileCoreRead::deleteCorruptBinIfUnchanged(read_, std::move(file), std::move(bytesRead),
                                                      std::move(label), id);
}

QCoro::Task<bool> SecureProfileStore::deleteTransientFile(QString path) {
  return TransientCleanup::deleteTransientFile(cleanup_, std::move(path));
}

void SecureProfileStore::retireStalePayload(const CoreReadHandle& handle) {
  TransientCleanup::retireStalePayload(cleanup_, handle);
}

QCoro::Task<> SecureProfileStore::cleanupTransientFiles(std::optional<qint64> id) {
  return TransientCleanup::cleanupTransientFiles(cleanup_, id);
}

}  // namespace quorvex
