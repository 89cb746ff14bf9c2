#include "screens/account/site_open_bridge.h"

#include "api/endpoint_service.h"

namespace quorvex {

QCoro::Task<QString> openUrlQuietly(QString url) {
  auto opening = OpenUrlHelper::openUrl(std::move(url), false);
  const OpenUrlResult result = co_await std::move(opening);
  co_return memberName(result);
}

}  // namespace quorvex
