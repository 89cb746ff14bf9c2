#include "root/compose_chain.h"

#include <QDateTime>

#include "account/account_purge.h"
#include "core/core_delay.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/port_audit.h"
#include "platform/preferences_store.h"
#include "profiles/reapply_running_config.h"
#include "profiles/subscription_service.h"
#include "proxy_chain/chain_probe.h"
#include "proxy_chain/internal_network_service.h"
#include "proxy_chain/proxy_chain_injector.h"
#include "proxy_chain/proxy_chain_service.h"
#include "screens/account/account_ports.h"
#include "screens/chain/internal_network_page.h"
#include "screens/chain/proxy_chain_page.h"
#include "state/app_controller.h"
#include "state/forced_apply.h"

namespace quorvex {

namespace {

QCoro::Task<bool> exitConfigured(ProxyChainService* chain) {
  auto loading = chain->ensureLoaded();
  co_await std::move(loading);
  co_return isComplete(chain->current());
}

}  // namespace

void joinAccountScreenChain(AppContext& context, AccountScreenPorts& account) {
  ProxyChainService* chain = &context.service<ProxyChainService>();
  PreferencesStore* prefs = &context.service<PreferencesStore>();
  account.chainedExitConfigured = [chain] { return exitConfigured(chain); };
  account.wipeChainedExit = [chain, prefs](std::optional<QString> scope) {
    return wipeChainedExit(chain, prefs, std::move(scope));
  };
}

void composeChain(AppContext& context, const std::shared_ptr<AppController>& controller,
                  std::function<void(QWidget*)> push) {
  ProxyChainService* chain = &context.service<ProxyChainService>();
  InternalNetworkService* network = &context.service<InternalNetworkService>();
  SubscriptionService* subscriptions = &context.service<SubscriptionService>();

  // Every subscription configuration gets the user's exit, or says why not.
  auto injector = std::make_shared<ProxyChainInjector>(chain->settingsSource());
  subscriptions->ports().injectChain = [injector](std::string yaml, RestructureResult restructured,
                                                   ProxyChainInjector::StoredConfigCheck check) {
    return injector->inject(std::move(yaml), std::move(restructured), std::move(check));
  };


  std::weak_ptr<AppController> weak = controller;
  ChainPagePorts chainPorts;
  chainPorts.chain = chain;
  chainPorts.reapply = [subscriptions] { return reapplyRunningConfig(subscriptions); };
  // The probe's addresses and IP-information host: public defaults, or what
  // the context holds (local servers in tests), read at each use.
  AppContext* ctx = &context;
  chainPorts.probe = [ctx] {
    // The link of the core running now, not of the one at composition.
    std::weak_ptr<CoreConnection> link = ctx->service<CoreLauncher>().connectionPtr();
    ChainDelayTest test = [link](QString proxy, QString url) {
      return testProxyDelay(link, std::move(proxy), std::move(url), std::chrono::milliseconds(5000),
                            std::chrono::milliseconds(6000));
    };
    return probeChain(std::move(test), ctx->service<ChainProbeSettings>());
  };
  chainPorts.proxyStarted = [weak] {
    auto c = weak.lock();
    return c && c->derived().readIsStartState();
  };
  chainPorts.ipInfoHost = [ctx] { return ctx->service<ChainProbeSettings>().ipInfoHost; };
  chainPorts.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
  context.require<PortAudit>().check(QStringLiteral("ChainPagePorts"), chainPorts);

  InternalNetworkPagePorts networkPorts;
  networkPorts.network = network;
  networkPorts.reapplyProfile = [weak] {
    reapplyQuietly(weak, QStringLiteral("[InternalNetworkService] apply after a change failed: "));
  };
  context.require<PortAudit>().check(QStringLiteral("InternalNetworkPagePorts"), networkPorts);

  ChainPageOpeners openers;
  openers.openProxyChain = [push, chainPorts] { push(new ProxyChainPage(chainPorts)); };
  openers.openInternalNetwork = [push, networkPorts] { push(new InternalNetworkPage(networkPorts)); };
  context.service<PortAudit>().check(QStringLiteral("ChainPageOpeners"), openers);
  context.install<ChainPageOpeners>(std::make_unique<ChainPageOpeners>(std::move(openers)));
}

void joinChainScopeSwitch(AppContext& context, ScopeSwitchPorts& ports) {
  ProxyChainService* chain = &context.service<ProxyChainService>();
  InternalNetworkService* network = &context.service<InternalNetworkService>();
  auto before = ports.advanceLoadGeneration;
  ports.advanceLoadGeneration = [before, chain, network](QString service) {
    if (before) before(service);
    if (service == QLatin1String("ProxyChainService")) {
      chain->advanceGeneration();
      chain->markUnloaded();
      // Nothing of the previous account shows while the files move.
      chain->state().set(ExitNodeRecord{});
    } else if (service == QLatin1String("InternalNetworkService")) {
      network->advanceGeneration();
    }
  };
  ports.publishInternalNetwork = [network](Json config) { network->publishFromScopeSwitch(config); };
  ports.publishProxyChain = [chain](bool reload) {
    if (reload) {
      chain->reloadAfterScopeSwitch();
      return;
    }
    chain->markUnloaded();
    chain->state().set(ExitNodeRecord{});
  };
  ports.wipeProxyChain = [chain] { return chain->clear(); };
}

}  // namespace quorvex
