#pragma once
// The tools page: the account and service section (account, user centre,
// custom rules, chat, messages, diagnosis, log upload, update, sign-out,
// quit), the start-up switches, the profiles and advanced settings entries
// and the version label that copies the version.
//
//   ToolsPagePorts ports = ...;            // the root joins what exists
//   shell.setPage(PageLabel::tools, new ToolsPage(state, ports));
#include <qcoro/qcorotask.h>

#include <QLabel>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/logging/log.h"
#include "foundation/port_audit.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/views/small_items.h"

namespace quorvex {

class Clock;
class PageMessageBar;
class StateContainer;

// An upload's end as the tools page shows it: the number, or the failure
// text after "上传失败：".
struct DiagnosticUploadAnswer {
  bool ok = false;
  QString text;
  // Bytes of old runtime log the bundle left out to fit; 0 when whole.
  qint64 omittedLogBytes = 0;
};

struct ToolsPagePorts {
  // A page pushed beside the tools page.
  std::function<void(QWidget* page)> pushPage;
  std::function<QWidget*()> accountPage;
  // The user centre in the browser.
  std::function<void()> openUserCentre;
  std::function<void()> openCustomRules;
  std::function<void(QWidget* context)> openChat;
  std::function<void()> openMessages;
  // Calls back with the unread count on every change until the handle goes.
  std::function<std::shared_ptr<void>(std::function<void(int)>)> watchUnreadMessages;
  std::function<void()> openDiagnosis;
  // The diagnostic upload of these log lines: the service's number or what went wrong.
  std::function<QCoro::Task<DiagnosticUploadAnswer>(QList<Log>)> uploadDiagnostics;
  // The update status row, the sign-out and the quit flows over `list`.
  std::function<QWidget*()> updateRow;
  std::function<void(QWidget* list)> signOut;
  std::function<void(QWidget* list)> quit;
  std::function<void()> openProfiles;
  std::function<QWidget*()> advancedPage;
  std::function<QString()> versionText;
  QV_PORTS(pushPage, accountPage, openUserCentre, openCustomRules, openChat, openMessages, watchUnreadMessages,
           openDiagnosis, uploadDiagnostics, updateRow, signOut, quit, openProfiles, advancedPage, versionText)
};

// The version text that copies itself on a tap; no space without a text.
class VersionLabel : public QLabel {
  Q_OBJECT
 public:
  // `bar`: where the copy is confirmed; none copies silently.
  VersionLabel(std::optional<QString> version, PageMessageBar* bar, QWidget* parent = nullptr);
  void tapped();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::optional<QString> version_;
  QPointer<PageMessageBar> bar_;
};

class ToolsPage : public PageScaffold {
  Q_OBJECT
 public:
  ToolsPage(StateContainer& state, ToolsPagePorts ports, Clock* clock = nullptr, QWidget* parent = nullptr);
  ~ToolsPage() override;

  PageMessageBar* messageBar() const { return bar_; }
  // The upload row's flow: question, the waiting bar, then the log number
  // or the failure.
  static QCoro::Task<> uploadDiagnosticLog(QPointer<ToolsPage> self);

 private:
  void rebuild();
  QWidget* messagesRow();

  StateContainer& state_;
  ToolsPagePorts ports_;
  PageMessageBar* bar_;
  std::shared_ptr<void> unreadWatch_;
  std::shared_ptr<void> settingsWatch_;
  int unread_ = 0;
};

}  // namespace quorvex
