#pragma once
// The internal-network page: domain suffixes and address ranges that always
// go direct, and whether the suffixes use the system's DNS. Every change
// that went through applies the current profile again.
#include <QWidget>

#include "screens/chain/chain_ports.h"
#include "ui_common/page/page_scaffold.h"

namespace quorvex {

class IntranetDnsSwitchRow;
class IntranetIntroCard;
class IntranetSectionCard;
class PageMessageBar;
class SwitchControl;

class InternalNetworkPage : public PageScaffold {
  Q_OBJECT
 public:
  explicit InternalNetworkPage(InternalNetworkPagePorts ports, QWidget* parent = nullptr);
  ~InternalNetworkPage() override;

  void addSuffix();
  void addCidr();
  void removeEntry(const QString& value, bool suffix);
  void clearAll();
  void setUseSystemDns(bool value);

  IntranetSectionCard* suffixSection() const { return suffixes_; }
  IntranetSectionCard* cidrSection() const { return cidrs_; }
  SwitchControl* systemDnsSwitch() const;
  PageMessageBar* messageBar() const { return bar_; }

 private:
  void refresh();
  void showPageToast(const QString& text);

  struct Flows;
  InternalNetworkPagePorts ports_;
  int listen_ = 0;
  IntranetIntroCard* intro_ = nullptr;
  IntranetSectionCard* suffixes_ = nullptr;
  IntranetSectionCard* cidrs_ = nullptr;
  IntranetDnsSwitchRow* dns_ = nullptr;
  PageMessageBar* bar_ = nullptr;
};

}  // namespace quorvex
