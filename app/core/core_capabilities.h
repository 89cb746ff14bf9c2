#pragma once
// The capability handshake: which hand-off and vault formats the core
// understands, learned with getIsInit and published bound to the exact
// connection (session token) on which they were learned.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/core_connection.h"
#include "foundation/json/ordered_map.h"
#include "foundation/json/record.h"

namespace quorvex {

using VersionSet = OrderedSet<int>;

// "{1, 2}".
QString versionSetText(const VersionSet& set);

struct CoreCapabilityVersions {
  VersionSet handoff;
  VersionSet vault;
  // "CoreCapabilityVersions(handoff: {1, 2}, vault: {1})".
  QString text() const;
  bool operator==(const CoreCapabilityVersions&) const = default;
};

struct CoreInitStatus {
  bool init = false;
  std::optional<CoreCapabilityVersions> caps;
  // "CoreInitStatus(init: <b>, caps: <caps or null>)".
  QString text() const;
  bool operator==(const CoreInitStatus&) const = default;
};

// A list gives its integer members in order; anything else the empty set.
VersionSet readVersionSet(const Json& value);

namespace caps_detail {
struct VersionSetCodec {
  static VersionSet read(const Json& value) { return readVersionSet(value); }
};
}  // namespace caps_detail

// The core's answer is read as leniently as it is sent: anything of the
// wrong kind reads as absent.
QV_DESCRIBE_RECORD(CoreCapabilityVersions,
                   QV_FIELD(handoff, "handoff", rec::codec<caps_detail::VersionSetCodec>),
                   QV_FIELD(vault, "vault", rec::codec<caps_detail::VersionSetCodec>));
QV_DESCRIBE_RECORD(CoreInitStatus, QV_FIELD(init, "init", rec::tolerant),
                   QV_FIELD(caps, "caps", rec::tolerant));

struct PublishedCoreCapabilities {
  SessionToken sessionToken;
  VersionSet handoff;
  VersionSet vault;
  // "caps(handoff: {..}, vault: {..})".
  QString text() const;
};

// The hand-off channel's published-capabilities field (the hand-off service
// takes it over); at most one value.
class PublishedCapabilitiesSlot {
 public:
  const std::optional<PublishedCoreCapabilities>& value() const { return value_; }
  void publish(PublishedCoreCapabilities capabilities);
  void invalidate(const QString& reason);
  // The published value when it was learned on `token`'s connection.
  std::optional<PublishedCoreCapabilities> forToken(const SessionToken& token) const;

 private:
  std::optional<PublishedCoreCapabilities> value_;
};

struct CapsAttemptTicket {
  std::function<bool()> isCurrent;
  std::function<SessionToken()> readToken;
  std::function<void(const QString& reason)> invalidate;
  std::function<void(PublishedCoreCapabilities)> publish;
};

struct CapsHandshake {
  CapsAttemptTicket ticket;
  bool currentAtEntry = false;
  SessionToken tokenAtEntry;
  std::optional<CoreInitStatus> status;
  bool published = false;
};

CapsHandshake beginCapsHandshake(CapsAttemptTicket ticket);
void publishCapabilities(CapsHandshake& handshake);

// A bare truth value is the init flag alone; any other answer that is no map
// reads as not initialised, without caps.
CoreInitStatus parseCoreInitStatus(const Json& answer);
// getIsInit with {"caps":1} and a 5 s answer wait.
QCoro::Task<CoreInitStatus> queryCoreInitStatus(std::weak_ptr<CoreConnection> connection);

}  // namespace quorvex
