#pragma once
// The network diagnosis' catalogue: fourteen checks, each looking at one
// aspect of the machine, the network or the core and answering with one
// row. A check holds only its inputs, read afresh on every run; it never
// throws (every failure is a row). The root hands the inputs in.
//
//   DiagnosticChecks checks = buildCheckCatalogue(inputs);
//   DiagnosticFinding row = co_await checks.front()->run();
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/logging/log.h"
#include "foundation/port_audit.h"
#include "diagnostics/diagnosis/api_probe.h"
#include "diagnostics/diagnosis/core_fingerprint.h"
#include "models/diagnostic_report.h"
#include "tun_proxy/residual_proxy.h"

namespace quorvex {

inline constexpr std::chrono::milliseconds kDnsCheckLimit{5'000};
inline constexpr std::chrono::milliseconds kNodeCheckLimit{10'000};
inline constexpr std::chrono::milliseconds kCoreMemoryProbeLimit{1'500};
inline constexpr qint64 kTimeDriftLimitMs = 120'000;
inline constexpr qint64 kTimeReferenceAgeMs = 86'400'000;
inline constexpr std::chrono::seconds kCoreErrorWindow{60};

// One text of a finding: the Chinese that support reads and, when the
// interface's language has its own, the text the page shows.
struct FindingText {
  QString support;
  std::optional<QString> shown;
  FindingText(QString text) : support(std::move(text)) {}
  FindingText(QString chinese, QString shownText) : support(std::move(chinese)), shown(std::move(shownText)) {}
  FindingText(const char* text) : support(QString::fromUtf8(text)) {}
};

class DiagnosticCheck {
 public:
  virtual ~DiagnosticCheck() = default;
  virtual QString id() const = 0;
  // The row's title when it passes, for rows the run writes itself.
  virtual QString title() const = 0;
  // The same in the interface's language.
  virtual QString shownTitle() const { return title(); }
  // Lower runs first.
  virtual int order() const = 0;
  virtual bool applies() { return true; }
  virtual QCoro::Task<DiagnosticFinding> run() = 0;
};

using DiagnosticChecks = QList<std::shared_ptr<DiagnosticCheck>>;

// The device clock against the service's, as last measured.
struct TimeReference {
  std::optional<qint64> offsetMs;
  std::optional<qint64> fetchedAtMs;
};

// The proxy the node check tests.
struct NodeTarget {
  QString group;
  QString proxy;
};

struct DiagnosisInputs {
  // The user has the connection switched on (isStartProvider).
  std::function<bool()> isStarted;
  std::function<bool()> trustedWifiPaused;
  std::function<int()> mixedPort;
  std::function<bool()> tunConfigured;
  std::function<bool()> tunReallyEnabled;
  std::function<bool()> systemProxySetting;
  std::function<bool()> systemProxyUnconfirmed;
  std::function<bool()> systemProxyNeedsPrivilege;
  // The in-app log list, a fixed copy.
  std::function<QList<Log>()> appLogs;
  std::function<TimeReference()> timeReference;
  // The platform's connection kinds: "wifi", "ethernet", "mobile", "vpn",
  // "other", "none".
  std::function<QStringList()> connectionKinds;
  // The server address list: the configured API host, then the domain
  // pool, at most three.
  std::function<QStringList()> serverAddresses;
  // None when there are no proxy groups; an empty proxy when none is chosen.
  std::function<std::optional<NodeTarget>()> nodeTarget;
  // The core's delay test of a proxy; none or below 1 when it failed.
  std::function<QCoro::Task<std::optional<int>>(QString proxy)> delayTest;
  // The core link is established.
  std::function<bool()> coreLinked;
  // The core's `getMemory` answer.
  std::function<QCoro::Task<QString>()> coreMemory;
  // "重启核心" on a failed core row: the user's retry.
  std::function<void()> restartCore;
  // Another program's desktop proxy, probed afresh.
  std::function<QCoro::Task<ResidualProxyFinding>()> residualProxy;
  // "撤销代理占用": the proxy-conflict fix.
  std::function<void()> clearResidualProxy;
  // The core file against its recorded fingerprint.
  std::function<QCoro::Task<CoreFingerprintInspection>()> coreFingerprint;
  // One probe of an API host, direct or through the local proxy.
  std::function<QCoro::Task<ServerProbeResult>(QString host, bool proxied)> apiProbe;
  // The rival clients running now, by their display names.
  std::function<QCoro::Task<QStringList>()> runningConflicts;
  // The account's session is no longer valid (signed out or ended).
  std::function<bool()> sessionInvalidated;
  // "查看处理方法" of the proxy path's row: the proxy-conflict guide.
  std::function<void()> openConflictGuide;
  QV_PORTS(isStarted, trustedWifiPaused, mixedPort, tunConfigured, tunReallyEnabled, systemProxySetting,
           systemProxyUnconfirmed, systemProxyNeedsPrivilege, appLogs, timeReference, connectionKinds,
           serverAddresses, nodeTarget, delayTest, coreLinked, coreMemory, restartCore, residualProxy,
           clearResidualProxy, coreFingerprint, apiProbe, runningConflicts, sessionInvalidated, openConflictGuide)
};

// One row of a report.
DiagnosticFinding diagnosticRow(const QString& id, DiagnosticStatus status, const FindingText& title,
                                const FindingText& detail, std::optional<FindingText> suggestion = std::nullopt);
// A text of a finding: `chinese` for support, the catalogue's entry for the
// page; "{x}", "{y}" and "{z}" take the arguments in both.
FindingText findingText(const char* chinese, const char* english, const char* key, const QStringList& args = {});
// The action's label on a row, both forms.
void setFindingAction(DiagnosticFinding& finding, const FindingText& label, std::function<void()> action);
// Outside names in a list, joined as the interface's language writes lists.
FindingText listText(const QStringList& names);

// The fourteen checks in the catalogue's order.
DiagnosticChecks buildCheckCatalogue(const DiagnosisInputs& inputs);

// The checks of the three network aspects, run once more 3 s after a failure.
bool isRetriedNetworkCheck(const QString& id);

// Bodies with no input of their own, for the checks and their callers.
DiagnosticFinding systemProxyEnvironmentFinding();
DiagnosticFinding tunModeFinding(bool effective);
// The error entries within the last 60 s before `nowMs`; none is passed.
DiagnosticFinding coreErrorFinding(const QList<Log>& logs, qint64 nowMs);
DiagnosticFinding timeDriftFinding(const TimeReference& reference, qint64 nowMs);
DiagnosticFinding networkTypeFinding(const QStringList& kinds);

}  // namespace quorvex
