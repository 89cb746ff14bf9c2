#pragma once
// "Quorvex 启动失败": the window that stands in for the application when a
// start-up phase threw. The advice's title and summary, its causes and
// steps, up to three actions as buttons and the rest behind "更多操作", and
// the technical details folded away. Without an advice of its own the
// failure catalogue is asked once.
//
//   auto* w = new StartupErrorWindow(input, actions);   // the root's factory makes it
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "startup/startup_error_screen.h"
#include "foundation/port_audit.h"

class QVBoxLayout;

namespace quorvex {

// What the failure actions do; each reports through `notice`.
struct StartupErrorActions {
  std::function<void()> exit;
  // False when the text did not reach the clipboard.
  std::function<bool(QString text)> copyText;
  // False when the folder could not be opened.
  std::function<bool(QString path)> openFolder;
  std::function<QString()> installDir;
  std::function<void()> contactSupport;
  std::function<void(QString text)> notice;
  QV_PORTS(exit, copyText, openFolder, installDir, contactSupport, notice)
};

// The menu button of the actions past the third one.
QWidget* moreActionsMenu(const QList<StartupFailureAction>& actions,
                         std::function<void(StartupFailureAction)> onSelected);
// "阶段: <phase>  |  分类: <category>" over the detail in a monospace font.
QWidget* technicalDetailsPanel(const QString& detail, const QString& phase, const QString& category);

// Without Q_OBJECT: moc cannot read the start-up enum headers.
class StartupErrorWindow : public QWidget {
 public:
  StartupErrorWindow(StartupErrorScreenInput input, StartupErrorActions actions, QWidget* parent = nullptr);

  // The text the copy action puts on the clipboard.
  QString diagnosticsText() const;
  const StartupFailureAnalysis& advice() const { return advice_; }
  bool detailsOpen() const { return detailsOpen_; }
  void run(StartupFailureActionKind kind);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void rebuild();

  StartupErrorScreenInput input_;
  StartupErrorActions actions_;
  StartupFailureAnalysis advice_;
  bool detailsOpen_ = false;
  QWidget* content_ = nullptr;
  QVBoxLayout* holder_ = nullptr;
};

}  // namespace quorvex
