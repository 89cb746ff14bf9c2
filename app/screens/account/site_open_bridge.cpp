#include "screens/account/site_open_bridge.h"

#include "api/endpoint_service.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex {

QCoro::Task<OpenUrlResult> openUrlQuietly(QString url) { return OpenUrlHelper::openUrl(std::move(url), false); }

QCoro::Task<QString> openUrlOrCopy(QString url) {
  OpenUrlHelper::Notice notice = [](const QString& text, int durationMs) {
    showToast(text, std::nullopt, false, std::chrono::milliseconds(durationMs));
  };
  auto opening = OpenUrlHelper::openUrl(std::move(url), true, std::move(notice));
  const OpenUrlResult result = co_await std::move(opening);
  co_return memberName(result);
}

}  // namespace quorvex
