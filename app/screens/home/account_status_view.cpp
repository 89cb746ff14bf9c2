#include "screens/home/account_status_view.h"

#include "foundation/async/clock.h"

namespace quorvex {

bool isEnterprisePlanCode(const QString& planType) {
  static const QStringList codes{QStringLiteral("EF"), QStringLiteral("ES"), QStringLiteral("EL"),
                                 QStringLiteral("CP"), QStringLiteral("CI"), QStringLiteral("CO")};
  return codes.contains(planType);
}

namespace {

bool trafficCounted(const UserInfo& user, const QString& type) {
  if (user.transferTotal < 1) return false;
  if (type == QStringLiteral("EF") || type == QStringLiteral("A") || type == QStringLiteral("T")) return true;
  if (!type.isEmpty() && type != QStringLiteral("P")) return false;
  return !(user.hasBought && user.userClass >= 3 && user.transferTotal >= kLargePlanBytes);
}

QString remainingText(const UserInfo& user, qint64 now) {
  const bool expired = user.accountStatus == QStringLiteral("expired") || user.userClass == 0 ||
                       (user.planExpire > 0 && user.planExpire <= now);
  if (expired) return QStringLiteral("已到期");
  if (user.planExpire <= 0) return QStringLiteral("长期可用");
  const qint64 left = user.planExpire - now;
  if (left < 86400) return QStringLiteral("今天到期");
  return QStringLiteral("剩余 ") + QString::number(left / 86400) + QStringLiteral(" 天");
}

}  // namespace

HomeAccountStatus describeHomeAccount(const UserInfo& user, std::optional<qint64> nowSeconds) {
  const qint64 now = nowSeconds.value_or(appClock().nowMs() / 1000);
  const QString type = user.planType.trimmed().toUpper();
  HomeAccountStatus view;
  view.enterprise = isEnterprisePlanCode(user.planType);
  if (!user.planName.trimmed().isEmpty()) {
    view.planLabel = user.planName.trimmed();
  } else if (view.enterprise) {
    view.planLabel = QStringLiteral("企业套餐");
  } else if (type == QStringLiteral("T") || type == QStringLiteral("A")) {
    view.planLabel = QStringLiteral("流量套餐");
  } else if (!user.hasBought) {
    view.planLabel = QStringLiteral("注册试用");
  } else {
    view.planLabel = QStringLiteral("个人套餐");
  }
  view.remainingText = remainingText(user, now);
  view.trafficQuota = trafficCounted(user, type);
  view.showTraffic = view.trafficQuota;
  if (const auto reason = user.blockReason()) {
    switch (*reason) {
      case AccountBlockReason::disabled: view.title = QStringLiteral("账户已停用"); break;
      case AccountBlockReason::planExpired: view.title = QStringLiteral("套餐已到期"); break;
      case AccountBlockReason::trafficExhausted: view.title = QStringLiteral("流量已用完"); break;
      case AccountBlockReason::trialExpired: view.title = QStringLiteral("试用已结束"); break;
    }
    view.hint = QStringLiteral("点击查看套餐");
  } else {
    view.title = view.remainingText;
  }
  if (user.suspendReason && !user.suspendReason->trimmed().isEmpty()) view.hint = user.suspendReason->trimmed();
  return view;
}

}  // namespace quorvex
