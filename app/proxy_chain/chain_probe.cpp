#include "proxy_chain/chain_probe.h"

#include <QUrl>

#include "config_build/chain_injection.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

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
    bool timedOut = false;
    try {
      auto asking = withBudget<std::optional<int>>(test(QString::fromUtf8(kExitNodeName), address), settings.giveUp);
      BudgetResult<std::optional<int>> r = co_await std::move(asking);
      if (r.ok() && *r.value && **r.value > 0)
        co_return ChainProbeResult{
            true, localizedMessage("The chain is reachable: {x} ({y} ms). ", "chainProbeReachable",
                                   {address, QString::number(**r.value)}) +
                      localizedMessage("To check the exit IP, pick \"{x}\" on the Proxies page and open {y} in a "
                                       "browser: what it shows is the exit IP web traffic uses.",
                                       "chainProbeExitHint", {QString::fromUtf8(kExitGroupName), settings.ipInfoHost})};
      if (r.failed()) error = r.errorMessage;
      timedOut = r.timedOut();
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    if (timedOut) appLog(u8("[proxy-chain] 链路探测失败 url=") + address + u8(": 超时"), LogLevel::warning);
    if (timedOut || error.isEmpty()) {
      notes << localizedMessage("{x}: timed out", "chainProbeNoteTimeout", {hostOf(address)});
    } else {
      appLog(u8("[proxy-chain] 链路探测失败 url=") + address + u8(": ") + error, LogLevel::warning);
      notes << localizedMessage("{x}: {y}", "chainProbeNote", {hostOf(address), error});
    }
  }
  co_return ChainProbeResult{false, localizedMessage("The chain probe failed: {x}", "chainProbeFailed",
                                                     {notes.join(localizedMessage("; ", "chainProbeNoteJoin"))})};
}

}  // namespace quorvex
