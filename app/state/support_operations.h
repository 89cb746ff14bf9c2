#pragma once
// Small decisions of the controller that the TUN authorization, the
// environment checks and the apply pipeline call: each a pure function or
// a tiny gate.
#include <QHash>
#include <QString>
#include <functional>
#include <optional>

#include "foundation/async/clock.h"
#include "models/clash_config.h"
#include "models/enums/tun_proxy_enums.h"

namespace quorvex {

class StateContainer;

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

// At most once per 30 minutes per key.
class OncePerWindow {
 public:
  explicit OncePerWindow(Clock* clock = nullptr) : clock_(clock) {}
  bool allow(const QString& key);

 private:
  Clock* clock_;
  QHash<QString, qint64> lastMs_;
};

// Keeps a repeating value out of the log: a new value is logged, the same
// value again is suppressed until it has come `threshold` more times, when
// one heartbeat line with that count is due.
class LogChangeSuppressor {
 public:
  enum class Answer { logChange, suppress, heartbeat };
  struct Verdict {
    Answer answer = Answer::logChange;
    int count = 0;  // for a heartbeat: how often the value came again
    bool operator==(const Verdict&) const = default;
  };

  explicit LogChangeSuppressor(int threshold) : threshold_(threshold) {}
  Verdict feed(const QString& value);

 private:
  int threshold_;
  std::optional<QString> lastValue_;
  int repeats_ = 0;
};

// Whether the shop page is what the user sees: as a pushed page while its
// route is the top one; as the shell's shop tab also only while the shell
// shows the shop.
bool isShopPageVisible(bool isShopTab, bool routeIsCurrent, const StateContainer& state);

}  // namespace quorvex
