#include "core/core_memory.h"

#include "core/core_calls.h"
#include "core/core_launch.h"
#include "core/core_status.h"
#include "foundation/app_context.h"

namespace quorvex {

QCoro::Task<QString> coreMemoryText(AppContext* context) {
  if (context->service<CoreStatusProvider>().status.value() != CoreStatus::connected) co_return QString();
  CoreInvokeOptions options;
  options.timeout = std::chrono::seconds(10);
  auto asking = invokeCoreAction(context->service<CoreLauncher>().connectionPtr(), CoreAction::getMemory,
                                 nullptr, std::move(options));
  const std::optional<CoreAnswer> answer = co_await std::move(asking);
  const Json data = answerData(answer);
  if (data.is_string()) co_return QString::fromStdString(data.get<std::string>());
  if (data.is_number()) co_return QString::number(data.get<qint64>());
  co_return QString();
}

QCoro::Task<> forceCoreGc(AppContext* context) {
  if (context->service<CoreStatusProvider>().status.value() != CoreStatus::connected) co_return;
  CoreInvokeOptions options;
  options.timeout = std::chrono::seconds(10);
  auto asking = invokeCoreAction(context->service<CoreLauncher>().connectionPtr(), CoreAction::forceGc,
                                 nullptr, std::move(options));
  co_await std::move(asking);
}

}  // namespace quorvex
