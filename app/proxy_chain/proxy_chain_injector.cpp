#include "proxy_chain/proxy_chain_injector.h"

#include <algorithm>

#include "config_build/build_log.h"
#include "config_build/chain_injection.h"
#include "foundation/job_heap.h"
#include "config_build/yaml_reader.h"
#include "l10n/localized_message.h"
#include "foundation/async/failure.h"
#include "foundation/async/worker.h"

namespace quorvex {
namespace {

constexpr const char* kKeptPreviousMessage =
    "这次没能把自定义出口加进线路配置，已保留上一份配置，以免流量悄悄改走其他线路。"
    "如果一直这样，请先在「链式代理」页关闭链式代理，再到「线路」页点同步图标";

// The notice of the same event, in the interface's language.
QString keptPreviousText() {
  return localizedMessage(
      QStringLiteral("The custom exit could not be added to the line configuration this time; the "
                     "previous configuration was kept so that traffic does not quietly take "
                     "another route. If this keeps happening, turn the chained proxy off on the "
                     "\"Chained proxy\" page, then click the sync icon on the \"Proxies\" page"),
      QStringLiteral("chainKeptPrevious"));
}

void warn(const std::string& line) {
  buildLog(line, LogLevel::warning);
}

// The exit entered the document: the restructure's member lists follow.
void syncGroupMembers(RestructureResult& restructured, const ChainInjectionResult& injected) {
  auto& members = restructured.groupMembers;
  if (auto main = members.find(*injected.mainGroup); main != members.end()) {
    auto& list = main->second;
    if (std::find(list.begin(), list.end(), kExitGroupName) == list.end())
      list.push_back(kExitGroupName);
  }
  members[kEntryGroupName] = injected.entryMembers;
  members[kExitGroupName] = {kExitNodeName};
}

}  // namespace

ProxyChainInjector::ProxyChainInjector(ProxyChainSettingsSource settings)
    : settings_(std::move(settings)) {}

QCoro::Task<ChainInjectionOutcome> ProxyChainInjector::inject(
    std::string yaml, RestructureResult restructured, StoredConfigCheck hasUsableStoredConfig) {
  std::optional<bool> enabled;
  try {
    auto load = settings_.ensureLoaded();
    co_await std::move(load);
    const ExitNodeRecord record = settings_.current();
    enabled = record.enabled;
    std::optional<ChainInjectionResult> injected;
    if (record.enabled && isComplete(record)) {
      if (isInjectable(record)) {
        // The text is read and written again on a worker, not on the
        // caller's (the interface) thread; it comes back once that is done.
        auto text = std::make_shared<std::string>(std::move(yaml));
        auto injecting = runOnWorker(
            [text, exit = record.toChainedExit(), main = restructured.mainGroup] {
              return runAsJob([&] { return injectChainedExit(*text, exit, main); });
            });
        try {
          auto result = co_await std::move(injecting);
          if (result.injected) injected = std::move(result);
        } catch (const std::exception& e) {
          warn("[ProxyChainInjector] inject failed, falling back to original yaml: " +
               describeYamlError(e) + ": " + e.what());
        }
        yaml = std::move(*text);
      } else {
        warn("[ProxyChainInjector] 出口(" + record.type.toStdString() +
             ")不承载 UDP 且未开启兼容模式 → 不注入。开启后 UDP 将从本机真实 IP "
             "直连出网(会暴露真实 IP)");
      }
    }
    if (injected) {
      syncGroupMembers(restructured, *injected);
      co_return ChainInjectionOutcome{std::move(injected->yaml), std::move(restructured),
                                      std::nullopt};
    }
  } catch (const std::exception& e) {
    warn(std::string("[ProxyChainInjector] groupMembers 同步失败,本次放弃注入(用户会看到链式代理"
                     "没生效): ") +
         e.what());
    enabled.reset();
  }

  if (!enabled) {
    try {
      enabled = settings_.current().enabled;
    } catch (...) {
      warn("[ProxyChainInjector] chain settings unreadable, no chain this time: " +
           describeException(std::current_exception()).toStdString());
      enabled = false;
    }
  }
  std::optional<QString> message;
  if (*enabled) {
    bool stored = false;
    try {
      auto check = hasUsableStoredConfig();
      stored = co_await std::move(check);
    } catch (const std::exception& e) {
      // Unknown counts as nothing to keep: the ordinary subscription goes on.
      warn(std::string("[ProxyChainInjector] stored configuration check failed: ") + e.what());
    }
    if (stored) {
      message = keptPreviousText();
      warn(std::string("[ProxyChainInjector] ") + kKeptPreviousMessage);
    } else {
      warn(
          "[ProxyChainInjector] 自定义出口未能注入,且盘上没有可回退的配置 → "
          "放行普通订阅(本次链式出口不生效;失效 profile 会由后续自愈重建)");
    }
  }
  co_return ChainInjectionOutcome{std::move(yaml), std::move(restructured), std::move(message)};
}

}  // namespace quorvex
