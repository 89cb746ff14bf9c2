#include "tun_proxy/tun_authorization_rules.h"

#include <QStringList>

namespace quorvex {

namespace {

std::optional<qint64> decimal(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  for (QChar c : text)
    if (!c.isDigit() || c.unicode() > '9') return std::nullopt;
  bool ok = false;
  const qint64 value = text.toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

}  // namespace

std::optional<StatLine> parseStatLine(const QString& line) {
  const QStringList parts = line.trimmed().split(u':');
  if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
  const auto uid = decimal(parts[0]);
  const auto gid = decimal(parts[1]);
  const QString& modeText = parts[2];
  if (!uid || !gid || modeText.isEmpty() || modeText.size() > 4) return std::nullopt;
  for (QChar c : modeText)
    if (!isxdigit(c.toLatin1()) || c.unicode() > 'f') return std::nullopt;
  StatLine stat{*uid, *gid, modeText.toUInt(nullptr, 16), std::nullopt};
  if (parts.size() == 4) {
    stat.extra = decimal(parts[3]);
    if (!stat.extra) return std::nullopt;
  }
  return stat;
}

bool isSetUidCore(const StatLine& stat) {
  return stat.uid == 0 && stat.gid == 0 && stat.mode == 0x8ded;
}

ClashConfig withTunEnabled(const ClashConfig& patch, bool enabled) {
  ClashConfig copy = patch;
  copy.tun.enable = enabled;
  return copy;
}

std::optional<AuthorizationNotice> classifyLinuxAuthorization(const LinuxAuthorizationInput& in) {
  using K = TunAuthorizeFailureKind;
  if (in.route == TunAuthorizationRoute::interactive) {
    // An interrupted or failed request.
    if (in.status == TunAuthorizationResult::error ||
        in.status == TunAuthorizationResult::notAuthorized)
      return AuthorizationNotice{K::linuxNotCompleted};
    return std::nullopt;
  }
  if (in.status == TunAuthorizationResult::authorized) return std::nullopt;
  if (!in.tunEnabled || in.noUsableSession) return AuthorizationNotice{};
  if (in.status == TunAuthorizationResult::unknown)
    return AuthorizationNotice{K::linuxProbeUnknown};
  if (in.runningFromAppImage || !in.coreAtSupportedLocation)
    return AuthorizationNotice{K::linuxUnsupportedLocation};
  return AuthorizationNotice{K::linuxNeedsAuthorization};
}

bool bothAllowed(const std::function<std::optional<bool>()>& first,
                 const std::function<std::optional<bool>()>& second) {
  const std::optional<bool> a = first ? first() : std::nullopt;
  if (a.has_value() && !*a) return false;
  const std::optional<bool> b = second ? second() : std::nullopt;
  return b.value_or(true);
}

LinuxAuthorizationRequestOutcome flightDecision(const FlightAttempt& attempt) {
  using O = LinuxAuthorizationRequestOutcome;
  if (attempt.contextLost || !attempt.callerValid) return O::contextLost;
  if (attempt.isOwner) return O::apply;
  if (attempt.newerExists) return O::superseded;
  if (attempt.joinedAnother) return O::joined;
  return O::apply;
}

bool OncePerWindow::allow(const QString& key) {
  constexpr qint64 kWindowMs = 30 * 60 * 1000;
  const qint64 now = (clock_ ? *clock_ : appClock()).monotonicMs();
  const auto it = lastMs_.constFind(key);
  if (it != lastMs_.cend() && now - *it < kWindowMs) return false;
  lastMs_.insert(key, now);
  return true;
}

}  // namespace quorvex
