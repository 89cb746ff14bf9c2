#pragma once
// The diagnostics card's "re-apply system proxy" action: only while the
// proxy runs in system-proxy mode without TUN, outside a managed proxy, on a
// port not known to be another program's.
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "models/enums/tun_proxy_enums.h"
#include "tun_proxy/system_proxy_result.h"

namespace quorvex {

class SystemProxyService;

bool canReapplySystemProxy(const ProxyState& state, bool tun, bool managed, PortOwnership verdict);

// The card's own state: busy during one re-apply, and the outcome of the
// last one until the port or the run flag changes.
class SystemProxyReapplyCard {
 public:
  explicit SystemProxyReapplyCard(SystemProxyService& service);
  ~SystemProxyReapplyCard();

  // The button's action; a tap while busy does nothing.
  QCoro::Task<void> reapplySystemProxyFromDiagnostics();
  // The proxy state changed while the card is shown.
  void proxyStateChanged(const ProxyState& previous, const ProxyState& next);
  // The card left the screen: a running re-apply no longer touches it.
  void dispose();

  bool busy() const { return state_->busy; }
  std::optional<bool> lastReapplyOk() const { return state_->lastOk; }
  // The last re-apply got no answer from the desktop.
  bool lastReapplyUnanswered() const { return state_->unanswered; }

 private:
  struct State {
    bool shown = true;
    bool busy = false;
    std::optional<bool> lastOk;
    bool unanswered = false;
  };
  static QCoro::Task<void> run(SystemProxyService* service, std::shared_ptr<State> state);
  SystemProxyService* service_;
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
