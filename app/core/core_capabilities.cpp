/*
 * Learns which hand-off and vault versions the core supports and ties the result to the connection
 * it came from. beginCapsHandshake records the session token and clears the previous value, the
 * caller stores the parsed getIsInit answer in the handshake, and publishCapabilities checks
 * attempt and token again before handing the sets to the ticket. The handshake has to begin before
 * the question is sent, or a reconnect during the probe would go unnoticed.
 */
#include "core/core_capabilities.h"

#include "core/core_calls.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

constexpr std::chrono::milliseconds kInitStatusWait{5000};

QString boolText(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

QString versionSetText(const VersionSet& set) {
  QStringList parts;
  for (int v : set) parts << QString::number(v);
  return u'{' + parts.join(QStringLiteral(", ")) + u'}';
}

QString CoreCapabilityVersions::text() const {
  return rec::recordText(*this);
}

QString CoreInitStatus::text() const {
  return rec::recordText(*this);
}

QString PublishedCoreCapabilities::text() const {
  return QStringLiteral("caps(handoff: %1, vault: %2)")
      .arg(versionSetText(handoff), versionSetText(vault));
}

void PublishedCapabilitiesSlot::publish(PublishedCoreCapabilities capabilities) {
  value_ = std::move(capabilities);
  appLog(QStringLiteral("[caps] published ") + value_->text());
}

void PublishedCapabilitiesSlot::invalidate(const QString& reason) {
  // An empty slot stays silent, so a second invalidation in a row leaves no log line.
  if (!value_) return;
  value_.reset();
  appLog(QStringLiteral("[caps] invalidated (reason=%1)").arg(reason));
}

std::optional<PublishedCoreCapabilities> PublishedCapabilitiesSlot::forToken(
    const SessionToken& token) const {
  // A null token matches nothing, not even a value that was itself published with a null token.
  if (!value_ || !token || value_->sessionToken != token) return std::nullopt;
  return value_;
}

CapsHandshake beginCapsHandshake(CapsAttemptTicket ticket) {
  CapsHandshake handshake;
  // A ticket without isCurrent counts as current. One without readToken gives a null token, which
  // later stops the publish.
  handshake.currentAtEntry = ticket.isCurrent ? ticket.isCurrent() : true;
  handshake.tokenAtEntry = ticket.readToken ? ticket.readToken() : SessionToken();
  if (handshake.currentAtEntry) {
    if (ticket.invalidate) ticket.invalidate(QStringLiteral("initCore-entry"));
  } else {
    appLog(
        QStringLiteral("[caps] handshake: stale attempt ticket — skip invalidate/publish (a "
                       "newer attempt owns the snapshot)"));
  }
  // Moved last, because the callbacks above are still called through the parameter.
  handshake.ticket = std::move(ticket);
  return handshake;
}

void publishCapabilities(CapsHandshake& handshake) {
  // Only a publish that got through sets this flag; a skipped one leaves it false.
  if (handshake.published) return;
  const auto& ticket = handshake.ticket;
  // Being stale at entry is final: isCurrent is not asked again for such a handshake.
  if (!handshake.currentAtEntry || (ticket.isCurrent && !ticket.isCurrent())) {
    appLog(QStringLiteral("[caps] publish skipped: attempt superseded"));
    return;
  }
  if (!handshake.status || !handshake.status->caps) {
    appLog(QStringLiteral("[caps] publish skipped: caps absent (legacy core path)"));
    return;
  }
  const SessionToken now = ticket.readToken ? ticket.readToken() : SessionToken();
  if (!handshake.tokenAtEntry || !now) {
    appLog(QStringLiteral("[caps] publish skipped: connection token null (before=%1 now=%2)")
               .arg(boolText(handshake.tokenAtEntry != nullptr), boolText(now != nullptr)));
    return;
  }
  // If the probe began on token A and the connection now carries B, the sets describe A's core and
  // must not be stored under B.
  if (now != handshake.tokenAtEntry) {
    appLog(QStringLiteral("[caps] publish skipped: connection generation changed during probe"));
    return;
  }
  handshake.published = true;
  if (ticket.publish)
    ticket.publish(PublishedCoreCapabilities{now, handshake.status->caps->handoff,
                                             handshake.status->caps->vault});
}

VersionSet readVersionSet(const Json& value) {
  VersionSet set;
  if (!value.is_array()) return set;
  // Members of other kinds are dropped, not converted: [1, "2", 3.5, 2] gives {1, 2}.
  for (const auto& member : value)
    if (member.is_number_integer()) set.insert(member.get<int>());
  return set;
}

CoreInitStatus parseCoreInitStatus(const Json& answer) {
  // A bare true gives init without caps, which publishCapabilities then skips as the legacy path.
  if (answer.is_boolean()) return CoreInitStatus{answer.get<bool>(), std::nullopt};
  if (!answer.is_object()) return CoreInitStatus{};
  return rec::readRecord<CoreInitStatus>(answer);
}

QCoro::Task<CoreInitStatus> queryCoreInitStatus(std::weak_ptr<CoreConnection> connection) {
  CoreInvokeOptions options;
  options.timeout = kInitStatusWait;
  CoreCall asking = invokeCoreAction(
      std::move(connection), CoreAction::getIsInit, Json("{\"caps\":1}"), std::move(options));
  const std::optional<CoreAnswer> answer = co_await asking;
  co_return parseCoreInitStatus(answerData(answer));
}

}  // namespace quorvex
