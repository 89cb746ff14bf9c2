#pragma once
// The tools page: the account and service section (account, user centre,
// custom rules, chat, messages, diagnosis, log upload, update, sign-out,
// quit), the start-up switches, the profiles and advanced settings entries
// and the version label that copies the version. The rows of both entry
// sections are the subsystems' (`ToolsRows`); the switches and the version
// are the page's own.
//
//   ToolsRows& rows = context.require<ToolsRows>();   // the compositions added theirs
//   shell.setPage(PageLabel::tools, new ToolsPage(state, ports, rows));
//   // ToolsRows outlives the page: a page built ahead reads its rows later.
#include <qcoro/qcorotask.h>

#include <QLabel>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/logging/log.h"
#include "foundation/port_audit.h"
#include "screens/settings/tools_rows.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/page/partwise_build.h"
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
  std::function<QString()> versionText;
  QV_PORTS(versionText)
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

// Built ahead, it takes a turn for each section.
class ToolsPage : public PageScaffold, public PartwiseBuild {
  Q_OBJECT
 public:
  ToolsPage(StateContainer& state, ToolsPagePorts ports, const ToolsRows& rows, Clock* clock = nullptr,
            QWidget* parent = nullptr);
  ~ToolsPage() override;

  PageMessageBar* messageBar() const { return bar_; }
  // The upload row's flow: question, the waiting bar, then the log number
  // or the failure. Without an upload it says the upload is not available.
  static QCoro::Task<> uploadDiagnosticLog(
      QPointer<ToolsPage> self, std::function<QCoro::Task<DiagnosticUploadAnswer>(QList<Log>)> upload);

 private:
  void build(const ToolsRows& rows);

  StateContainer& state_;
  ToolsPagePorts ports_;
  PageMessageBar* bar_;
};

}  // namespace quorvex
