#pragma once
// The chained proxy page: the user's own exit behind the service's lines,
// pasted and saved, switched on and off, tested and cleared. It shows the
// service's record and rebuilds on every change; after a change that went
// through, the running configuration is rebuilt even when the page has
// closed meanwhile (only the page's own message needs the page).
#include <QPointer>
#include <QWidget>
#include <optional>

#include "screens/chain/chain_ports.h"
#include "ui_common/page/page_scaffold.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quorvex {

class PageMessageBar;
class ProxyQuickFillCard;
class SharedCard;
class SwitchControl;

class ProxyChainPage : public PageScaffold {
  Q_OBJECT
 public:
  explicit ProxyChainPage(ChainPagePorts ports, QWidget* parent = nullptr);
  ~ProxyChainPage() override;

  void setYamlText(const QString& text);
  void saveExitNodeFromPaste();
  void testChain();
  void switchChain(bool value);
  void deleteExitNode();
  void pasteExitNodeFromClipboard();

  bool isLoaded() const { return loaded_; }
  bool isBusy() const { return busy_; }
  bool isTesting() const { return testing_; }
  QPlainTextEdit* yamlBox() const { return yaml_; }
  QLabel* yamlErrorLabel() const { return yamlError_; }
  QLabel* statusLabel() const { return status_; }
  SwitchControl* chainSwitch() const { return switch_; }
  QWidget* savedCard() const { return saved_; }
  QLabel* udpWarning() const { return udpWarning_; }
  ProxyQuickFillCard* quickFill() const { return quick_; }
  PageMessageBar* messageBar() const { return bar_; }

  // The page's message at the bottom, 4 s; nothing once the page is gone.
  void showPageToast(const QString& text);

 private:
  void refresh();
  void setYamlError(std::optional<QString> text);
  void setStatus(std::optional<QString> text, std::optional<bool> ok);

  struct Flows;
  ChainPagePorts ports_;
  bool loaded_ = false;
  bool busy_ = false;
  bool saving_ = false;
  bool testing_ = false;
  int listen_ = 0;
  QWidget* content_ = nullptr;
  QLabel* switchTitle_ = nullptr;
  QLabel* switchHint_ = nullptr;
  SwitchControl* switch_ = nullptr;
  QWidget* saved_ = nullptr;
  QLabel* savedTitle_ = nullptr;
  QLabel* typeValue_ = nullptr;
  QLabel* addressValue_ = nullptr;
  QLabel* testValue_ = nullptr;
  QLabel* udpWarning_ = nullptr;
  ProxyQuickFillCard* quick_ = nullptr;
  QPlainTextEdit* yaml_ = nullptr;
  QLabel* yamlError_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* test_ = nullptr;
  QWidget* statusCard_ = nullptr;
  QLabel* status_ = nullptr;
  PageMessageBar* bar_ = nullptr;
};

}  // namespace quorvex
