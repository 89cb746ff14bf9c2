#pragma once
// "[line-health-check]": the user's check of the line the current group
// uses. It refuses while the account may not use the proxy, while a check
// runs or ran in the last 10 minutes, with the proxy off, on a local
// network conflict and on the user's own chained exit; otherwise it probes
// the current line and up to two candidates through the core within 30 s
// and answers with one finding: normal, network unstable, or a better line
// to switch to.
//
//   LineHealthResult r = co_await checker.runLineHealthCheck(findings, [page] { return !page; });
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/core_proxies.h"
#include "models/diagnostic_report.h"
#include "foundation/port_audit.h"

namespace quorvex {

class Clock;

// The build's connectivity-check address.
QString connectivityCheckUrl();

enum class LineHealthKind { unavailable, localConflict, networkUnstable, normal, suggestSwitch };

struct LineHealthResult {
  LineHealthKind kind = LineHealthKind::unavailable;
  QString title;
  QString message;
  std::optional<QString> advice;
  QString group;
  QString currentLine;
  std::optional<qint64> currentNodeId;
  QString bestCandidate;
  std::optional<qint64> bestNodeId;
  std::optional<int> currentAverageMs;
  std::optional<int> bestAverageMs;
};

// The positive delays one line gave, and whether the budget ran out.
struct LineProbeSeries {
  QList<int> samples;
  bool timedOut = false;
};

// Why the account may not use the proxy now.
struct LineHealthAccountBlock {
  QString title;
  QString message;
};

struct LineHealthPorts {
  // None: the account may use the proxy.
  std::function<std::optional<LineHealthAccountBlock>()> accountBlock;
  std::function<bool()> proxyRunning;
  std::function<QList<Group>()> groups;
  std::function<SelectionMap()> selections;
  std::function<std::optional<QString>()> currentGroupName;
  // The failover manager's node id of a line; none for lines it does not know.
  std::function<std::optional<qint64>(QString line)> nodeIdOf;
  std::function<QString(std::optional<QString> groupTestUrl)> realTestUrl;
  // The best recent delay the store holds; none when unknown.
  std::function<std::optional<int>(QString url, QString line)> knownDelay;
  // Optional: lines the recommendation marked dead in the last 24 h, and
  // lines the user switched away from.
  std::function<bool(QString group, QString line)> deadRecently;
  std::function<bool(QString group, QString line)> switchedAway;
  // One raw delay test through the core, waiting at most `limitMs`.
  std::function<QCoro::Task<std::optional<int>>(QString line, QString url, qint64 limitMs)> probe;
  // A line's measured average into the delay store; answers the figure the
  // store now holds for it, the one the line list shows. Unset: the
  // average shaped as the store would.
  std::function<std::optional<int>(QString url, QString line, int rawMs)> recordDelay;
  QV_PORTS(accountBlock, proxyRunning, groups, selections, currentGroupName, nodeIdOf, realTestUrl, knownDelay, deadRecently, switchedAway, probe, recordDelay)
};

class LineHealthChecker {
 public:
  using InstalledByComposition = void;
  static constexpr qint64 kBudgetMs = 30000;
  static constexpr qint64 kProbeLimitMs = 8000;
  static constexpr qint64 kCooldownMs = 600000;

  // `connectivityUrl`: a public plain-HTTP address answering a small text.
  LineHealthChecker(Clock& clock, QString connectivityUrl, LineHealthPorts ports);
  ~LineHealthChecker();


  QCoro::Task<LineHealthResult> runLineHealthCheck(QList<DiagnosticFinding> findings, std::function<bool()> isStopped);
  QCoro::Task<LineProbeSeries> probeSeries(qint64 deadlineMs, QString line, std::function<bool()> isStopped,
                                           QStringList urls);
  void logHealthEvent(const QString& event, const QList<std::pair<QString, QString>>& fields);

  bool running() const { return running_; }
  std::optional<qint64> nextAllowedAtMs() const { return nextAllowedMs_; }
  // A new session: no cooldown, a running check's answer is dropped.
  void reset();

 private:
  QCoro::Task<LineHealthResult> run(QList<DiagnosticFinding> findings, std::function<bool()> isStopped, int generation);

  Clock* clock_;
  QString connectivityUrl_;
  LineHealthPorts ports_;
  bool running_ = false;
  std::optional<qint64> nextAllowedMs_;
  int generation_ = 0;
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

}  // namespace quorvex
