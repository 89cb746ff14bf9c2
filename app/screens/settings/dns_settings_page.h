#pragma once
// The DNS settings page: for now the system DNS switch row. A sub-page with
// a back arrow.
//
//   shell.pushSubPage(new DnsSettingsPage(ports));
#include "screens/settings/system_dns_row.h"
#include "ui_common/page/page_scaffold.h"

namespace quorvex {

class DnsSettingsPage : public PageScaffold {
  Q_OBJECT
 public:
  explicit DnsSettingsPage(SystemDnsPorts ports = {}, QWidget* parent = nullptr);
  SystemDnsRow* systemDnsRow() const { return systemDns_; }

 private:
  SystemDnsRow* systemDns_;
};

}  // namespace quorvex
