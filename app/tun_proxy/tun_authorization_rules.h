#pragma once
// The TUN authorization's small decisions: reading a core file's owner and
// mode, which notice an authorization state calls for, whether a request
// in flight may apply its answer, and the gates around them; each a pure
// function or a tiny gate.
#include <QHash>
#include <QString>
#include <functional>
#include <optional>

#include "foundation/async/clock.h"
#include "models/clash_config.h"
#include "models/enums/tun_proxy_enums.h"

namespace quorvex {

// One line of "uid:gid:hexmode" (or with a fourth decimal field).
struct StatLine {
  qint64 uid = 0;
  qint64 gid = 0;
  quint32 mode = 0;  // the raw mode, parsed from 1 to 4 hexadecimal digits
  std::optional<qint64> extra;
  bool operator==(const StatLine&) const = default;
};
std::optional<StatLine> parseStatLine(const QString& line);
// Owned by root:root, a regular file with mode 6755.
bool isSetUidCore(const StatLine& stat);

// A copy of the overrides with only the TUN switch changed.
ClashConfig withTunEnabled(const ClashConfig& patch, bool enabled);

struct LinuxAuthorizationInput {
  bool runningFromAppImage = false;
  bool coreAtSupportedLocation = true;
  bool noUsableSession = false;
  TunAuthorizationResult status = TunAuthorizationResult::unknown;
  bool tunEnabled = false;
  TunAuthorizationRoute route = TunAuthorizationRoute::probeOnly;
};
// Whether a notice is due, and of which kind (none: a notice without kind).
struct AuthorizationNotice {
  std::optional<TunAuthorizeFailureKind> kind;
  bool operator==(const AuthorizationNotice&) const = default;
};
std::optional<AuthorizationNotice> classifyLinuxAuthorization(const LinuxAuthorizationInput& in);

// False when the first answers something other than none or true;
// otherwise the second's answer, none counting as true.
bool bothAllowed(const std::function<std::optional<bool>()>& first,
                 const std::function<std::optional<bool>()>& second);

struct FlightAttempt {
  bool contextLost = false;
  bool callerValid = true;
  bool isOwner = false;
  bool newerExists = false;
  bool joinedAnother = false;
};
LinuxAuthorizationRequestOutcome flightDecision(const FlightAttempt& attempt);

// At most once per 30 minutes per key (a notice that must not nag).
class OncePerWindow {
 public:
  explicit OncePerWindow(Clock* clock = nullptr) : clock_(clock) {}
  bool allow(const QString& key);

 private:
  Clock* clock_;
  QHash<QString, qint64> lastMs_;
};

}  // namespace quorvex
