#pragma once
// Looking at the proxy's mixed port before our core binds it: a connect
// probe (and an optional bind probe) per port, the observation that turns
// the samples into occupied, free or unknown, and the ownership answer the
// system-proxy writer reads (a port already taken by someone else is not
// ours to point the system at).
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/async/shared_task.h"
#include "foundation/json/json.h"
#include "models/enums/core_enums.h"
#include "models/enums/tun_proxy_enums.h"

namespace quorvex {

class AppContext;

struct PortProbeSample {
  ConnectEvidence connect = ConnectEvidence::failed;
  BindEvidence bind = BindEvidence::notRun;
  QString detail;
  // "connect=<name> bind=<name>" and " detail=<detail>" when there is one.
  QString text() const;
  bool operator==(const PortProbeSample&) const = default;
};

// refused / timedOut by OS code or message; nothing for other errors.
std::optional<ConnectEvidence> classifyConnectError(std::optional<int> code,
                                                    const QString& message);

// Probes of one port run one after the other; different ports overlap.
class PortProber {
 public:
  PortProber();
  QCoro::Task<PortProbeSample> probe(int port, bool lanOpen, bool runBind);
  // Ports with a probe pending or running.
  int busyPorts() const { return static_cast<int>(chains_->size()); }
  std::shared_ptr<QHash<int, SharedTask<>>> chains() const;

 private:
  std::shared_ptr<QHash<int, SharedTask<>>> chains_;
};

struct PreBindObservation {
  int id = 0;
  int port = 0;
  std::optional<bool> verdict;  // occupied, free, or unknown (none)
  PortProbeSample initial;
  std::optional<PortProbeSample> confirm;
  QDateTime observedAt;
  Json toJson() const;
};

// "unknown", "occupied" or "free".
QString verdictText(const std::optional<bool>& verdict);

class ProxyPortObserver {
 public:
  explicit ProxyPortObserver(AppContext& context);

  const std::optional<bool>& verdict() const { return state_->verdict; }
  const std::optional<int>& observedPort() const { return state_->observedPort; }
  const std::optional<PreBindObservation>& lastObservation() const { return state_->last; }
  int sequence() const { return state_->sequence; }

  // Never fails; only the newest run's result is kept.
  QCoro::Task<> observeBeforeBind(int port, bool lanOpen);
  // Start-up's reset: a new sequence, no verdict, no observed port.
  void reset();
  // notOurs when the port was observed occupied; unknown otherwise.
  PortOwnership ownership(int port) const;

  struct State {
    std::optional<bool> verdict;
    std::optional<int> observedPort;
    std::optional<PreBindObservation> last;
    int sequence = 0;
  };

 private:
  PortProber* prober_;
  std::shared_ptr<State> state_;
};

// The last observation's record for the diagnostics, with "is_current":
// the observation still stands (no reset since) and is of the port now
// configured. None before the first observation.
std::optional<Json> mixedPortProbeRecord(const ProxyPortObserver& observer, int configuredPort);

// The context's observer, as the restart path and the proxy writer use it.
QCoro::Task<> observeProxyPortBeforeBind(ProxyPortObserver& observer, int port, bool lanOpen);
void resetPortObserver(ProxyPortObserver& observer);
PortOwnership portOwnership(int port);

// Whether process `pid` holds a listening TCP socket on `port` (any local
// address, IPv4 or IPv6): the socket inodes of /proc/net/tcp{,6} in LISTEN
// state against the process's open descriptors. False when either cannot
// be read: a listener we cannot attribute to our core is not ours.
bool processListensOn(qint64 pid, int port);
// The local addresses process `pid` listens on at `port` (0.0.0.0 or :: for
// every address); empty when it does not or the tables cannot be read.
QList<QHostAddress> listenAddressesOf(qint64 pid, int port);

// Who listens on `port`: nobody, only the processes `own` (this client's
// cores), or another program.
enum class PortListener { none, ours, other };
PortListener portListener(int port, const std::vector<qint64>& own);

}  // namespace quorvex
