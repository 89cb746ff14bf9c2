/*
 * Drives the heartbeat with a one-shot timer that each tick arms again while the schedule is
 * started, and adds pure helpers for the configuration debt and loosely typed JSON values. A start
 * reads the stored revision first and arms the first tick after that. The timer callback and the
 * pending read hold the shared state weakly, so neither keeps a destroyed schedule alive.
 */
#include "startup/heartbeat_schedule.h"

#include <QRandomGenerator>

#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

struct HeartbeatSchedule::State : std::enable_shared_from_this<State> {
  Clock* clock = nullptr;
  Ports ports;
  std::unique_ptr<Timer> timer;
  bool started = false;
  int generation = 0;
  std::optional<QString> knownRevision;
  std::optional<std::chrono::milliseconds> armed;

  int random(int lo, int hi) {
    // The upper bound of bounded() is exclusive, so hi + 1 keeps hi itself in the draw, as the
    // port promises.
    return ports.random ? ports.random(lo, hi)
                        : static_cast<int>(QRandomGenerator::global()->bounded(lo, hi + 1));
  }
  void arm(std::chrono::milliseconds delay) {
    if (timer) timer->stop();
    armed = delay;
    std::weak_ptr<State> weak = weak_from_this();
    timer = clock->startSingleShot(delay, [weak] {
      if (auto s = weak.lock()) s->tick();
    });
  }
  void tick() {
    armed.reset();
    if (ports.sendHeartbeat) ports.sendHeartbeat();
    // Checked after the send because the heartbeat may itself stop the schedule, and arming then
    // would revive it.
    if (!started) return;
    const int base = ports.attached && ports.attached() ? 300 : 600;
    // Taking off 30 centres the draw on the base: attached, 300 + 0 - 30 = 270 up to 300 + 59 - 30
    // = 329.
    arm(std::chrono::seconds(base + random(0, 59) - 30));
  }
};

namespace {

QCoro::Task<> firstTick(std::weak_ptr<HeartbeatSchedule::State> weak, int generation) {
  auto s = weak.lock();
  if (!s) co_return;
  std::optional<QString> stored;
  try {
    if (s->ports.readStoredRevision) {
      QCoro::Task<std::optional<QString>> reading = s->ports.readStoredRevision();
      s.reset();
      stored = co_await reading;
    }
  } catch (...) {
    appLog(QStringLiteral("[Coordinator] 读取本地 subscription_revision 失败,按「首次收到即采纳」"
                          "继续并照常启动心跳: ") +
               describeException(std::current_exception()) + QStringLiteral("\n"),
           LogLevel::warning);
  }
  s = weak.lock();
  // Stop and start may both happen during the read. The run of generation 1 then finds the
  // schedule started but the generation at 2 and leaves, so only the newer run arms a tick.
  if (!s || !s->started || s->generation != generation) co_return;
  if (!s->knownRevision) s->knownRevision = stored;
  s->arm(std::chrono::seconds(10 + s->random(0, 49)));
}

}  // namespace

HeartbeatSchedule::HeartbeatSchedule(Clock& clock, Ports ports)
    : state_(std::make_shared<State>()) {
  state_->clock = &clock;
  state_->ports = std::move(ports);
}

HeartbeatSchedule::~HeartbeatSchedule() { stop(); }

void HeartbeatSchedule::start() {
  if (state_->started) return;
  state_->started = true;
  const int generation = ++state_->generation;
  firstTick(state_, generation);
}

void HeartbeatSchedule::stop() {
  state_->started = false;
  if (state_->timer) state_->timer->stop();
  state_->timer.reset();
  state_->armed.reset();
}

bool HeartbeatSchedule::started() const { return state_->started; }
int HeartbeatSchedule::generation() const { return state_->generation; }
std::optional<QString> HeartbeatSchedule::knownRevision() const { return state_->knownRevision; }
std::optional<std::chrono::milliseconds> HeartbeatSchedule::armedDelay() const {
  return state_->armed;
}

ConfigDebtDecision decideConfigDebt(const ConfigDebtInputs& in) {
  // Comes first, so a debt is settled even while stopped or cooling down. A commit at 2000 settles
  // a debt from 1000; equal times do not.
  if (in.committedAtMs && in.debtSinceMs && *in.committedAtMs > *in.debtSinceMs)
    return ConfigDebtDecision::settled;
  if (!in.started || in.refreshing || in.accountRoundActive) return ConfigDebtDecision::wait;
  if (in.cooldownUntilMs && in.nowMs < *in.cooldownUntilMs) return ConfigDebtDecision::wait;
  if (in.coreInitialized && in.coreConnected) return ConfigDebtDecision::run;
  return ConfigDebtDecision::wait;
}

std::optional<QString> textOrNone(const Json& value) {
  QString text;
  if (value.is_string())
    text = QString::fromStdString(value.get<std::string>());
  else if (value.is_null())
    return std::nullopt;
  else
    text = QString::fromStdString(value.dump());
  // Trimming only decides emptiness: " a " is returned with its spaces, and the number 12 becomes
  // "12".
  if (text.trimmed().isEmpty()) return std::nullopt;
  return text;
}

std::optional<bool> lenientBool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // Numbers and strings differ: the number 2 is true, the string "2" gives none.
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const QString t = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
    if (t == QLatin1String("1") || t == QLatin1String("true")) return true;
    if (t == QLatin1String("0") || t == QLatin1String("false")) return false;
  }
  return std::nullopt;
}

}  // namespace quorvex
