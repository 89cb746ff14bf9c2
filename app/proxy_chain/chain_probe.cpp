#include "proxy_chain/chain_probe.h"

#include <QUrl>

#include "config_build/chain_injection.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

QString hostOf(const QString& address) {
  const QString host = QUrl(address).host();
  return host.isEmpty() ? address : host;
}

}  // namespace

QCoro::Task<ChainProbeResult> probeChain(ChainDelayTest test, ChainProbeSettings settings) {
  QStringList notes;
  for (const QString& address : settings.addresses) {
    QString error;
    try {
      auto asking = withBudget<std::optional<int>>(test(QString::fromUtf8(kExitNodeName), address), settings.giveUp);
      BudgetResult<std::optional<int>> r = co_await std::move(asking);
      if (r.ok() && *r.value && **r.value > 0)
        co_return ChainProbeResult{
            true, u8("链路连通：") + address + u8("（") + QString::number(**r.value) + u8("ms）。如需确认出口 IP：在「线路」页选择「") +
                      QString::fromUtf8(kExitGroupName) + u8("」，再用浏览器访问 ") + settings.ipInfoHost +
                      u8("，看到的就是网页访问使用的出口 IP。")};
      if (r.failed()) error = r.errorMessage;
      if (r.timedOut()) error = u8("超时");
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    if (error.isEmpty()) {
      notes << hostOf(address) + u8("：超时");
    } else {
      appLog(u8("[proxy-chain] 链路探测失败 url=") + address + u8(": ") + error, LogLevel::warning);
      notes << hostOf(address) + u8("：") + error;
    }
  }
  co_return ChainProbeResult{false, u8("链路探测失败：") + notes.join(u8("；"))};
}

}  // namespace quorvex
