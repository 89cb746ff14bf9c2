#include "state/apply_notices.h"

#include <QDebug>

#include "core/core_launch.h"
#include "foundation/async/budget.h"
#include "secure_storage/vault/profile_store_errors.h"

namespace quorvex {

QString applyFailureText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ProfileWriteOwnerLostException&) {
    return QStringLiteral("会话已切换");
  } catch (const SecureProfileValidationUnavailableException&) {
    return QStringLiteral("安全配置校验暂不可用，已保留原有配置，请稍后重试");
  } catch (const CoreTimeoutError&) {
    return QStringLiteral("配置加载较慢，请稍后点击下方「重试」");
  } catch (...) {
  }
  return QStringLiteral("配置注入失败: ") + describeException(error);
}

bool isObservationApplied(ApplyObservation observation) {
  return observation == ApplyObservation::applied || observation == ApplyObservation::notObserved;
}

QString updateOfferKey(const QString& version, int buildNumber) {
  if (buildNumber < 1) return version;
  return version + u'+' + QString::number(buildNumber);
}

bool isSkippedOffer(const std::optional<QString>& skippedKey, const QString& version,
                    int buildNumber) {
  return skippedKey && *skippedKey == updateOfferKey(version, buildNumber);
}

bool UpdateDialogGuard::claimUpdateDialog(int versionCode) {
  if (versionCode <= 0) return true;
  if (lastClaimed_ == versionCode) {
    qDebug().noquote()
        << QStringLiteral("[controller] dialog dedup: v%1 already being shown").arg(versionCode);
    return false;
  }
  lastClaimed_ = versionCode;
  return true;
}

}  // namespace quorvex
