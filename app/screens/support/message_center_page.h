#pragma once
// The service's messages to the user: the centre's list (pinned first, then
// newest first), a message's detail, which marks it read, and the tile they
// share. The pages only read the coordinator's published values and call its
// operations; they keep no message state.
//
//   ports.pushPage(new MessageCenterPage(context.service<AppMessageCoordinator>(), centrePorts));
#include <QDateTime>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QString>
#include <functional>
#include <optional>

#include "ui_common/page/page_scaffold.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/tokens.h"
#include "foundation/port_audit.h"

class QScrollArea;
class QVBoxLayout;

namespace quorvex {

// Declared in support/support_services.h, which moc cannot read.
struct AppMessage;
class AppMessageCoordinator;

struct MessageCenterPorts {
  // A page pushed beside the centre (a message's detail).
  std::function<void(QWidget* page)> pushPage;
  // A message's web address in the browser; nothing is said when it fails.
  std::function<void(const QString& url)> openLink;
  QV_PORTS(pushPage, openLink)
};

// When the message came: "" without a time, "刚刚" up to a minute (and for
// a time ahead), minutes, hours, days up to a week, then the local date.
QString formatMessageTime(qint64 createdAt, const QDateTime& now);
// The centre's order: pinned before unpinned, then newest first; equal ones
// keep the answer's order.
QList<AppMessage> centreOrder(QList<AppMessage> messages);

// A level's icon and accent: security, maintenance (amber), promo, the rest.
struct MessageLevelLook {
  IconName icon;
  StatusColor tone;
};
MessageLevelLook messageLevelLook(const QString& level);

// The message's title, or "系统通知" when it has none.
QString messageTitle(const AppMessage& message);

// Text cut to `lines` lines at `width` with an ellipsis at the end; the
// full text is the tooltip when cut.
class ClampedLabel : public QLabel {
  Q_OBJECT
 public:
  ClampedLabel(QString text, int lines, QWidget* parent = nullptr);
  const QString& fullText() const { return full_; }
  void setFullText(QString text);
  bool isCut() const { return text() != full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();
  QString full_;
  int lines_;
};

// One row of the centre: level badge, pin mark, title (bold while unread,
// muted once read) with the unread dot, content and time; a tap opens it.
class MessageTile : public QWidget {
  Q_OBJECT
 public:
  MessageTile(const AppMessage& message, bool unread, const QDateTime& now, std::function<void()> onTap,
              QWidget* parent = nullptr);
  qint64 messageId() const { return id_; }
  bool unread() const { return unread_; }
  ClampedLabel* titleLabel() const { return title_; }
  void tap();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  qint64 id_;
  bool unread_;
  ClampedLabel* title_;
  std::function<void()> onTap_;
};

class MessageCenterPage : public PageScaffold {
  Q_OBJECT
 public:
  MessageCenterPage(AppMessageCoordinator& messages, MessageCenterPorts ports, QWidget* parent = nullptr);
  ~MessageCenterPage() override;

  // The pull to refresh: the indicator stays while the fetch runs.
  void refresh();
  QList<MessageTile*> tiles() const;
  // "全部已读", shown while something is unread.
  QPushButton* markAllButton() const { return markAll_; }
  bool showsEmptyView() const;
  void openMessage(const AppMessage& message);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();

  AppMessageCoordinator& messages_;
  MessageCenterPorts ports_;
  QScrollArea* area_;
  QVBoxLayout* column_ = nullptr;
  QPushButton* markAll_;
  int listWatch_ = 0;
  int countWatch_ = 0;
  int fetchWatch_ = 0;
};

class MessageDetailPage : public PageScaffold {
  Q_OBJECT
 public:
  // Marks the message read as it opens.
  MessageDetailPage(AppMessageCoordinator& messages, const AppMessage& message, MessageCenterPorts ports,
                    QWidget* parent = nullptr);
  // The action's button; none without an openable action.
  QPushButton* actionButton() const { return action_; }
  void openAction();

 private:
  // Kept only when it is a web address.
  std::optional<QString> actionUrl_;
  MessageCenterPorts ports_;
  QPushButton* action_ = nullptr;
};

}  // namespace quorvex
