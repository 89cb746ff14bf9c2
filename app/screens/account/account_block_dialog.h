#pragma once
// Why a signed-in account may not use the service and the ways out: the
// shop or the web site, "我已支付" / "刷新状态", or the server's own
// suggestions. One at a time; while open it follows the account and turns
// into an "account updated" notice when the block ends.
//
//   co_await showAccountBlockDialog(context, AccountBlockReason::planExpired,
//                                   AccountBlockDialogOpener::startButton);
#include <qcoro/qcorotask.h>

#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "screens/account/account_ports.h"
#include "ui_common/dialogs/dialog_route.h"

class QLabel;
class QPushButton;
class QHBoxLayout;
class QScrollArea;

namespace quorvex {

class AccountStatusPanel;
class DialogRoute;

// The process-wide token of the open dialog.
class AccountBlockDialogToken {
 public:
  std::shared_ptr<int> current;
};

struct BlockReasonTexts {
  QString title;
  QString body;
  QString button;
};
BlockReasonTexts blockReasonTexts(AccountBlockReason reason);

class AccountBlockDialog : public DialogCard {
  Q_OBJECT
 public:
  AccountBlockDialog(DialogRoute& route, AccountBlockReason reason, QPointer<QWidget> opener,
                     AccountScreenPorts ports, QWidget* parent = nullptr);
  ~AccountBlockDialog() override;

  QString title() const;
  QString body() const;
  QString feedback() const;  // empty when none is shown
  bool updated() const { return updated_; }
  AccountBlockReason reasonShown() const { return shown_; }
  // The action row, in order (the panel's confirm button among them).
  QList<QPushButton*> buttons() const;
  QPushButton* confirmButton() const { return confirm_; }
  // Sizes the card for its texts and the window.
  void fitContent();

 private:
  struct SiteOpen;
  void rebuild();
  QString feedbackText() const;
  void announceFeedback();
  void scheduleEvaluation();
  void evaluateAccountChange();
  void closeDialog();
  void confirmTapped();
  void defaultPurchase();
  void webPurchase();
  void handleDialogCardAction(const StatusCardAction& action);
  bool isStatusCardActionOffered(const StatusCardAction& action, const QString& origin) const;
  void openServiceSite(std::optional<QString> path);
  static QCoro::Task<> runSiteOpen(QPointer<AccountBlockDialog> self, QString url, int token,
                                   AccountScreenPorts ports);
  void finishSiteOpen(OpenUrlResult result, QString url, int token);
  QPushButton* addButton(const QString& label, bool filledStyle, bool webBound, std::function<void()> onPressed);

  QPointer<DialogRoute> route_;
  QPointer<QWidget> opener_;
  AccountScreenPorts ports_;
  AccountBlockReason shown_;
  std::optional<UserInfo> baseline_;
  std::optional<UserInfo> lastSeen_;
  bool updated_ = false;
  bool siteOpening_ = false;
  std::optional<QString> override_;
  std::optional<QString> accountChanged_;
  int evaluationToken_ = 0;
  bool tapPending_ = false;
  int siteToken_ = 0;  // 0: none
  int siteTokens_ = 0;
  std::unique_ptr<SiteOpen> siteOpen_;
  std::optional<qint64> siteOpenedAtMs_;
  std::optional<QString> lastAnnounced_;
  QList<WatchHandle> watches_;

  QLabel* title_;
  QScrollArea* scroll_;
  QLabel* body_;
  QLabel* feedback_;
  QHBoxLayout* actions_;
  QList<QPointer<QPushButton>> buttons_;
  QPushButton* confirm_ = nullptr;
  AccountStatusPanel* panel_ = nullptr;
};

// Shows the dialog over the opener and returns when it has closed, or at
// once when one is already open.
QCoro::Task<> showAccountBlockDialog(QPointer<QWidget> opener, AccountBlockReason reason,
                                     AccountBlockDialogOpener entry,
                                     std::optional<AccountScreenPorts> ports = std::nullopt);

}  // namespace quorvex
