#pragma once
// The "我已支付" / "刷新状态" button of a blocked account with the line under
// it that says how the payment confirmation goes. One panel for the three
// places it stands: the block dialog (button only, the dialog keeps its own
// line), the account card and the blocked-account placeholder.
//
//   auto* panel = new AccountStatusPanel(accountScreenPorts(), reason,
//                                        AccountBlockDialogEntry::placeholder, true);
#include <QWidget>
#include <functional>
#include <optional>

#include "screens/account/account_ports.h"

class QLabel;
class QPushButton;

namespace quorvex {

class RotatingIcon;

class AccountStatusPanel : public QWidget {
  Q_OBJECT
 public:
  // `onTap` runs before the confirmation starts (the host's own step).
  AccountStatusPanel(AccountScreenPorts ports, std::optional<AccountBlockReason> reason,
                     AccountBlockDialogEntry placement, bool feedback, std::function<void()> onTap = {},
                     QWidget* parent = nullptr);
  ~AccountStatusPanel() override;

  QPushButton* button() const { return button_; }
  bool busy() const;
  // Empty when no line is shown.
  QString feedbackText() const;
  void refresh();

 private:
  void tapped();

  AccountScreenPorts ports_;
  std::optional<AccountBlockReason> reason_;
  AccountBlockDialogEntry placement_;
  bool feedback_;
  std::function<void()> onTap_;
  QList<WatchHandle> watches_;
  WatchHandle consumer_;
  QPushButton* button_;
  RotatingIcon* spinner_;
  QLabel* line_;
  bool hiddenEmpty_ = false;
};

QString placementOrigin(AccountBlockDialogEntry placement);

}  // namespace quorvex
