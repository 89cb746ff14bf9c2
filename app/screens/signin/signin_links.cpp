/*
 * Builds the user-centre address from the current endpoint settings and opens links for the
 * sign-in screens, either through the link opener or through the endpoint service's working
 * domain.
 */
#include "screens/signin/signin_links.h"

#include "api/api_endpoint_settings.h"
#include "api/endpoint_service.h"
#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

QString userCentreUrl(AppContext& context) {
  auto& settings = context.service<ApiEndpointSettings>();
  return settings.urlFor(settings.webDomain(), QStringLiteral("/user"));
}

QCoro::Task<> openUserCentre(AppContext* context) {
  auto open = OpenUrlHelper::openUrl(userCentreUrl(*context));
  co_await std::move(open);
}

QCoro::Task<bool> launchViaWorkingDomain(AppContext* context, QString url) {
  bool opened = false;
  // A std::exception from the launch is logged and leaves opened false, so the caller gets the
  // same answer as when the launch itself reports false.
  try {
    auto launch = context->service<EndpointService>().launchUrlViaWorkingDomain(std::move(url));
    opened = co_await std::move(launch);
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[LoginPage] device management link failed: %1").arg(QString::fromUtf8(e.what())),
           LogLevel::warning);
  }
  co_return opened;
}

}  // namespace quorvex
