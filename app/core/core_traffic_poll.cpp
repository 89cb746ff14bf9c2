#include "core/core_traffic_poll.h"

#include "core/core_calls.h"
#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

void TrafficHolders::appendTraffic(const Traffic& sample) {
  traffics_.push_back(sample);
  while (traffics_.size() > kTrafficHistoryLength) traffics_.removeFirst();
}

namespace {

QCoro::Task<Traffic> fetch(std::weak_ptr<CoreConnection> connection, CoreAction action,
                           bool statisticsFlag) {
  CoreCall asking =
      invokeCoreAction(std::move(connection), action, Json(statisticsFlag));
  const std::optional<CoreAnswer> answer = co_await asking;
  Json data = answerData(answer);
  if (data.is_null() || (data.is_string() && data.get_ref<const std::string&>().empty()))
    co_return Traffic{};
  if (data.is_string()) data = Json::parse(data.get_ref<const std::string&>());
  if (!data.is_object())
    throw JsonReadError({}, QStringLiteral("%1: expected a map, got %2")
                                .arg(coreActionName(action), jsonKindName(data)));
  co_return Traffic::fromJson(data);
}

QString boolText(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

QCoro::Task<Traffic> fetchTraffic(std::weak_ptr<CoreConnection> connection, bool statisticsFlag) {
  return fetch(std::move(connection), CoreAction::getTraffic, statisticsFlag);
}

QCoro::Task<Traffic> fetchTotalTraffic(std::weak_ptr<CoreConnection> connection,
                                       bool statisticsFlag) {
  return fetch(std::move(connection), CoreAction::getTotalTraffic, statisticsFlag);
}

namespace {

struct Holders {
  TrafficHolders* holders;
};

QCoro::Task<> poll(TrafficPollScope scope, std::weak_ptr<Holders> weak) {
  const int captured = scope.scheduler ? scope.scheduler().revision : 0;
  // True (and logged) when the scheduler moved on.
  auto discarded = [&](const char* stage) {
    const UpdateTaskScheduleState now =
        scope.scheduler ? scope.scheduler() : UpdateTaskScheduleState{captured, true};
    if (now.active && now.revision == captured && !weak.expired()) return false;
    appLog(
        QStringLiteral("[update-tasks] discarded task=updateTraffic stage=%1 capturedRevision=%2 "
                       "currentRevision=%3 active=%4")
            .arg(QString::fromLatin1(stage))
            .arg(captured)
            .arg(now.revision)
            .arg(boolText(now.active)));
    return true;
  };

  QCoro::Task<Traffic> current = fetchTraffic(scope.connection, scope.statisticsFlag);
  const Traffic sample = co_await current;
  if (discarded("traffic")) co_return;
  weak.lock()->holders->appendTraffic(sample);
  if (discarded("before-total")) co_return;
  QCoro::Task<Traffic> totals = fetchTotalTraffic(scope.connection, scope.statisticsFlag);
  const Traffic total = co_await totals;
  if (discarded("total")) co_return;
  weak.lock()->holders->setTotalTraffic(total);
}

// Lets a running poll notice that the holders went away with their context.
class TrafficPollAnchor {
 public:
  explicit TrafficPollAnchor(AppContext& context)
      : holders_(std::make_shared<Holders>(Holders{&context.service<TrafficHolders>()})) {}
  std::weak_ptr<Holders> holders() const { return holders_; }

 private:
  std::shared_ptr<Holders> holders_;
};

}  // namespace

QCoro::Task<> updateTraffic(TrafficPollScope scope) {
  return poll(std::move(scope), AppContext::current().service<TrafficPollAnchor>().holders());
}

}  // namespace quorvex
