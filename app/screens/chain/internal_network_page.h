#pragma once
// The internal-network page: domain suffixes and address ranges that always
// go direct, and whether the suffixes use the system's DNS. Every change
// that went through applies the current profile again.
#include <QWidget>

#include "screens/chain/chain_ports.h"
#include "ui_common/page/page_scaffold.h"

class QLabel;
class QVBoxLayout;

namespace quorvex {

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

  QWidget* suffixSection() const { return suffixes_; }
  QWidget* cidrSection() const { return cidrs_; }
  SwitchControl* systemDnsSwitch() const { return dns_; }
  PageMessageBar* messageBar() const { return bar_; }

 private:
  void refresh();
  void showPageToast(const QString& text);

  struct Flows;
  InternalNetworkPagePorts ports_;
  int listen_ = 0;
  QLabel* example_ = nullptr;
  QWidget* suffixes_ = nullptr;
  QVBoxLayout* suffixRows_ = nullptr;
  QLabel* suffixEmpty_ = nullptr;
  QWidget* cidrs_ = nullptr;
  QVBoxLayout* cidrRows_ = nullptr;
  QLabel* cidrEmpty_ = nullptr;
  SwitchControl* dns_ = nullptr;
  PageMessageBar* bar_ = nullptr;
};

}  // namespace quorvex
