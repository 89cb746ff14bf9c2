#include "lines/line_health_check.h"

#include <algorithm>
#include <cmath>

#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "lines/delay_store.h"

namespace quorvex {

namespace {

constexpr int kUnknownDelay = 999999;
constexpr int kBadAverageMs = 5000;
constexpr int kGoodAverageMs = 1999;

std::optional<int> averageOf(const LineProbeSeries& series) {
  if (series.samples.isEmpty()) return std::nullopt;
  qint64 sum = 0;
  for (int s : series.samples) sum += s;
  return int(std::llround(double(sum) / double(series.samples.size())));
}

LineHealthResult result(LineHealthKind kind, QString title, QString message, std::optional<QString> advice = {}) {
  LineHealthResult r;
  r.kind = kind;
  r.title = std::move(title);
  r.message = std::move(message);
  r.advice = std::move(advice);
  return r;
}

LineHealthResult stopped() {
  return result(LineHealthKind::unavailable, QStringLiteral("检测已停止"), QStringLiteral("本次线路体检已取消。"));
}

LineHealthResult unstable(QString message) {
  return result(LineHealthKind::networkUnstable, QStringLiteral("当前网络环境不稳定"), std::move(message),
                QStringLiteral("建议稍后重试，或重启设备后再次检测。"));
}

bool isChainedExit(const QString& line) {
  static const QStringList kExits = {QStringLiteral("🏠 自定义出口节点"), QStringLiteral("🏠 自定义出口"),
                                     QStringLiteral("🏠 家宽出口"), QStringLiteral("🏠 用户家宽")};
  return kExits.contains(line);
}

struct Candidate {
  QString name;
  std::optional<qint64> nodeId;
  int knownDelay = kUnknownDelay;
  bool switchedAway = false;
  LineProbeSeries series;
};

}  // namespace

QString connectivityCheckUrl() { return QStringLiteral(QUORVEX_CONNECTIVITY_CHECK_URL); }

LineHealthChecker::LineHealthChecker(Clock& clock, QString connectivityUrl)
    : clock_(&clock), connectivityUrl_(std::move(connectivityUrl)) {}

LineHealthChecker::~LineHealthChecker() = default;

void LineHealthChecker::reset() {
  ++generation_;
  running_ = false;
  nextAllowedMs_.reset();
}

void LineHealthChecker::logHealthEvent(const QString& event, const QList<std::pair<QString, QString>>& fields) {
  try {
    QString line = QStringLiteral("[line-health-check] ") + event;
    for (const auto& [key, value] : fields) line += QLatin1Char(' ') + key + QLatin1Char('=') + value;
    appLog(line);
  } catch (...) {
    appLog(QStringLiteral("[line-health] step failed: ") + describeException(std::current_exception()), LogLevel::warning);
  }
}

QCoro::Task<LineProbeSeries> LineHealthChecker::probeSeries(qint64 deadlineMs, QString line,
                                                            std::function<bool()> isStopped, QStringList urls) {
  std::weak_ptr<bool> life = life_;
  LineProbeSeries series;
  for (const QString& url : urls) {
    if (life.expired() || (isStopped && isStopped())) co_return series;
    const qint64 remaining = deadlineMs - clock_->nowMs();
    if (remaining < 1) {
      series.timedOut = true;
      co_return series;
    }
    if (!ports_.probe) continue;
    try {
      QCoro::Task<std::optional<int>> probing = ports_.probe(line, url, std::min(remaining, kProbeLimitMs));
      const std::optional<int> value = co_await std::move(probing);
      if (value && *value >= 1) series.samples << *value;
    } catch (...) {
      // A failed probe only skips its address.
    }
  }
  co_return series;
}

QCoro::Task<LineHealthResult> LineHealthChecker::runLineHealthCheck(QList<DiagnosticFinding> findings,
                                                                    std::function<bool()> isStopped) {
  std::weak_ptr<bool> life = life_;
  if (ports_.accountBlock) {
    if (const std::optional<LineHealthAccountBlock> block = ports_.accountBlock())
      co_return result(LineHealthKind::unavailable, block->title, block->message,
                       QStringLiteral("这类情况通常不是线路问题，处理账户状态后可以重新检测。"));
  }
  if (running_)
    co_return result(LineHealthKind::unavailable, QStringLiteral("正在检测中"), QStringLiteral("请等待当前线路体检完成。"));
  const qint64 now = clock_->nowMs();
  if (nextAllowedMs_ && *nextAllowedMs_ > now) {
    const qint64 minutes = std::max<qint64>(1, (*nextAllowedMs_ - now) / 60000);
    co_return result(LineHealthKind::unavailable, QStringLiteral("刚刚检测过"),
                     QStringLiteral("为避免频繁检测影响体验，请稍后再试。"),
                     QStringLiteral("约 ") + QString::number(minutes) + QStringLiteral(" 分钟后可以再次检测。"));
  }
  running_ = true;
  const int generation = generation_;
  LineHealthResult out;
  try {
    QCoro::Task<LineHealthResult> checking = run(std::move(findings), std::move(isStopped), generation);
    out = co_await std::move(checking);
  } catch (...) {
    if (life.expired()) co_return stopped();
    logHealthEvent(QStringLiteral("error"), {{QStringLiteral("error"), describeException(std::current_exception())}});
    out = result(LineHealthKind::unavailable, QStringLiteral("暂时无法完成检测"),
                 QStringLiteral("线路体检过程中遇到异常，请稍后再试。"));
  }
  if (life.expired()) co_return out;
  if (generation_ == generation) {
    running_ = false;
    // Only a finding about the line itself holds the next check back.
    if (out.kind == LineHealthKind::normal || out.kind == LineHealthKind::suggestSwitch)
      nextAllowedMs_ = clock_->nowMs() + kCooldownMs;
  }
  co_return out;
}

QCoro::Task<LineHealthResult> LineHealthChecker::run(QList<DiagnosticFinding> findings,
                                                     std::function<bool()> isStopped, int generation) {
  std::weak_ptr<bool> life = life_;
  const qint64 deadline = clock_->nowMs() + kBudgetMs;
  auto halted = [&] { return life.expired() || generation_ != generation || (isStopped && isStopped()); };

  static const QStringList kConflicts = {QStringLiteral("vpn_conflict"), QStringLiteral("system_proxy"),
                                         QStringLiteral("port_conflict"), QStringLiteral("tun_mode")};
  for (const DiagnosticFinding& finding : findings) {
    const bool conflict = kConflicts.contains(finding.id) || (finding.code && kConflicts.contains(*finding.code));
    if (!conflict || !finding.isProblem()) continue;
    co_return result(LineHealthKind::localConflict, QStringLiteral("可能存在本机网络冲突"),
                     QStringLiteral("检测到本机网络环境可能受其他代理/VPN 或系统设置影响。"),
                     finding.suggestion && !finding.suggestion->isEmpty()
                         ? *finding.suggestion
                         : QStringLiteral("建议关闭其他代理软件，或重启设备后再试。"));
  }
  if (!ports_.proxyRunning || !ports_.proxyRunning())
    co_return result(LineHealthKind::unavailable, QStringLiteral("请先连接后再检测"),
                     QStringLiteral("线路体检需要在代理连接运行时进行。"));

  // The target group: the current group when its line resolves, else the
  // first the profile chose in, the first with a pick, the first.
  const QList<Group> all = ports_.groups ? ports_.groups() : QList<Group>();
  const SelectionMap selections = ports_.selections ? ports_.selections() : SelectionMap();
  QList<Group> selectors;
  for (const Group& g : all)
    if (!g.hidden.value_or(false) && g.type == GroupType::Selector) selectors << g;
  auto leafOf = [&](const Group& g) -> QString {
    const QString pick = selectedMemberOf(g, selections.value(g.name));
    if (pick.isEmpty()) return {};
    return resolveEffectiveProxy(pick, all, selections).name;
  };
  const std::optional<QString> currentName = ports_.currentGroupName ? ports_.currentGroupName() : std::nullopt;
  const Group* target = nullptr;
  for (const Group& g : selectors)
    if (currentName && g.name == *currentName && !leafOf(g).isEmpty()) target = &g;
  for (const Group& g : selectors)
    if (!target && selections.contains(g.name)) target = &g;
  for (const Group& g : selectors)
    if (!target && !g.now.value_or(QString()).isEmpty()) target = &g;
  if (!target && !selectors.isEmpty()) target = &selectors.first();
  if (!target)
    co_return result(LineHealthKind::unavailable, QStringLiteral("未找到可检测的线路分组"),
                     QStringLiteral("当前配置中没有可用于线路体检的选择分组。"));
  const Group group = *target;

  QString current = leafOf(group);
  const std::optional<qint64> currentId = ports_.nodeIdOf ? ports_.nodeIdOf(current) : std::nullopt;
  if (!isChainedExit(current) && !currentId) current.clear();
  logHealthEvent(QStringLiteral("target"), {{QStringLiteral("group"), group.name}, {QStringLiteral("proxy"), current}});
  if (current.isEmpty())
    co_return result(LineHealthKind::unavailable, QStringLiteral("未找到当前线路"),
                     QStringLiteral("当前分组没有明确的已选线路，请在线路页或分流设置的对应分组选择线路后再试。"));
  if (isChainedExit(current))
    co_return result(LineHealthKind::unavailable, QStringLiteral("链式代理模式不参与线路体检"),
                     QStringLiteral("当前已选用「🏠 自定义出口」走链式出口。体检只针对我们的节点；如需检查自定义出口的连通性，"
                                    "请在「链式代理」页点击「测试连接」。"));
  if (halted()) co_return stopped();

  const QString url = ports_.realTestUrl ? ports_.realTestUrl(group.testUrl) : group.testUrl.value_or(QString());
  LineHealthResult base;
  base.group = group.name;
  base.currentLine = current;
  base.currentNodeId = currentId;
  auto withBase = [&base](LineHealthResult r) {
    r.group = base.group;
    r.currentLine = base.currentLine;
    r.currentNodeId = base.currentNodeId;
    r.currentAverageMs = base.currentAverageMs;
    return r;
  };
  const QStringList ownUrls = QStringList() << url << url << connectivityUrl_;
  const LineProbeSeries own = co_await probeSeries(deadline, current, halted, ownUrls);
  if (halted()) co_return stopped();
  if (own.timedOut) co_return withBase(unstable(QStringLiteral("本次检测超过 30 秒仍未完成。")));
  // The verdict weighs the raw averages; what the user reads is the line's
  // figure in the delay store, the one the line list shows beside it.
  auto shown = [this, &url](const QString& line, std::optional<int> raw) -> std::optional<int> {
    if (!raw) return std::nullopt;
    if (ports_.recordDelay)
      if (const std::optional<int> held = ports_.recordDelay(url, line, *raw); held && *held > 0) return held;
    return shapeDelay(*raw, line);
  };
  const std::optional<int> currentAvg = averageOf(own);
  base.currentAverageMs = shown(current, currentAvg);

  QList<Candidate> candidates;
  for (const Proxy& member : group.all) {
    if (member.name.isEmpty() || member.name == current) continue;
    if (ports_.deadRecently && ports_.deadRecently(group.name, member.name)) continue;
    Candidate c;
    c.name = member.name;
    c.nodeId = ports_.nodeIdOf ? ports_.nodeIdOf(member.name) : std::nullopt;
    if (ports_.knownDelay)
      if (const std::optional<int> d = ports_.knownDelay(url, member.name); d && *d > 0) c.knownDelay = *d;
    c.switchedAway = ports_.switchedAway && ports_.switchedAway(group.name, member.name);
    candidates << c;
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.switchedAway != b.switchedAway) return !a.switchedAway;
    if (a.knownDelay != b.knownDelay) return a.knownDelay < b.knownDelay;
    return a.name < b.name;
  });
  if (candidates.size() > 2) candidates = candidates.mid(0, 2);
  for (Candidate& c : candidates) {
    const QStringList urls = QStringList() << url << connectivityUrl_;
    c.series = co_await probeSeries(deadline, c.name, halted, urls);
    if (halted()) co_return stopped();
    if (c.series.timedOut) co_return withBase(unstable(QStringLiteral("本次检测超过 30 秒仍未完成。")));
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return averageOf(a.series).value_or(kUnknownDelay) < averageOf(b.series).value_or(kUnknownDelay);
  });
  const Candidate* best = nullptr;
  for (const Candidate& c : candidates)
    if (!best && !c.series.samples.isEmpty()) best = &c;
  const std::optional<int> bestAvg = best ? averageOf(best->series) : std::nullopt;
  auto text = [](std::optional<int> v) { return v ? QString::number(*v) : QStringLiteral("none"); };
  logHealthEvent(QStringLiteral("result"), {{QStringLiteral("group"), group.name},
                                            {QStringLiteral("current"), current},
                                            {QStringLiteral("current_avg"), text(currentAvg)},
                                            {QStringLiteral("candidate_count"), QString::number(candidates.size())},
                                            {QStringLiteral("best"), best ? best->name : QString()},
                                            {QStringLiteral("best_avg"), text(bestAvg)}});
  if (ports_.accountBlock) {
    if (const std::optional<LineHealthAccountBlock> block = ports_.accountBlock())
      co_return result(LineHealthKind::unavailable, block->title, block->message,
                       QStringLiteral("这类情况通常不是线路问题，处理账户状态后可以重新检测。"));
  }

  const bool currentBad = !currentAvg || *currentAvg > kBadAverageMs;
  const bool bestBetter = bestAvg && (*bestAvg <= kGoodAverageMs || (currentAvg && *bestAvg < 0.6 * *currentAvg));
  if (!(currentBad && bestBetter)) {
    bool everyCandidateBad = !candidates.isEmpty();
    for (const Candidate& c : candidates) {
      const std::optional<int> avg = averageOf(c.series);
      if (avg && *avg <= kBadAverageMs) everyCandidateBad = false;
    }
    // A line judged bad is never called normal: without a better one to
    // offer, the network is what is unstable.
    if (currentBad || everyCandidateBad)
      co_return withBase(unstable(QStringLiteral("当前线路和少量候选线路表现都不理想。")));
    LineHealthResult normal =
        result(LineHealthKind::normal, QStringLiteral("当前连接看起来正常"),
               base.currentAverageMs ? QStringLiteral("当前线路检测延迟约 %1ms。").arg(*base.currentAverageMs)
                                     : QStringLiteral("当前线路完成了检测。"),
               QStringLiteral("如果你仍感觉慢，可能与目标网站、本地网络、运营商在特定时段的限制或更复杂的网络阻断有关。"));
    co_return withBase(normal);
  }
  LineHealthResult suggest = withBase(result(LineHealthKind::suggestSwitch, QStringLiteral("建议尝试切换线路"),
                                             QStringLiteral("当前网络到这条线路连接不理想，检测到一条表现更好的可用线路。"),
                                             QStringLiteral("切换后可在线路页或分流设置的对应分组改回原线路。")));
  suggest.bestCandidate = best->name;
  suggest.bestNodeId = best->nodeId;
  suggest.bestAverageMs = shown(best->name, bestAvg);
  co_return suggest;
}

}  // namespace quorvex
