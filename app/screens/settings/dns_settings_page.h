#pragma once
// The DNS page: the Override DNS switch at the top, the system DNS row under
// it, then the DNS options and the fallback filter of the client's DNS
// block, which take effect (and can be changed) only while the override is
// on. The bar's Reset puts the block back to its defaults after a question.
//
//   shell.pushSubPage(new DnsSettingsPage(state, subscriptions, {}, push));
#include <qcoro/qcorotask.h>

#include <functional>

#include "screens/settings/system_dns_row.h"
#include "ui_common/page/page_scaffold.h"

namespace quorvex {

class StateContainer;

class DnsSettingsPage : public PageScaffold {
  Q_OBJECT
 public:
  // The system DNS row alone (no state container to edit).
  explicit DnsSettingsPage(ManagedProfileRebuild& profile, SystemDnsPorts ports = {}, QWidget* parent = nullptr);
  DnsSettingsPage(StateContainer& state, ManagedProfileRebuild& profile, SystemDnsPorts ports,
                  std::function<void(QWidget*)> pushPage, QWidget* parent = nullptr);
  ~DnsSettingsPage() override;
  SystemDnsRow* systemDnsRow() const { return systemDns_; }
  // The options below the override switch.
  QWidget* options() const { return options_; }
  // The reset's question and write; a dismissal or "no" writes nothing.
  static QCoro::Task<> resetToDefaults(QPointer<DnsSettingsPage> self);

 private:
  StateContainer* state_ = nullptr;
  SystemDnsRow* systemDns_;
  QWidget* options_ = nullptr;
  std::shared_ptr<void> overrideWatch_;
};

}  // namespace quorvex
