#pragma once
// The minimal error application's one page: what went wrong at start-up,
// the steps to try, and the ways out (copy the diagnostics, exit).
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "diagnostics/startup_failure.h"

namespace quorvex {

class StartupErrorWindow : public QWidget {
  Q_OBJECT
 public:
  StartupErrorWindow(QString error, std::optional<StartupFailureAnalysis> analysis,
                     std::optional<QString> dataDir, std::function<void()> onExit,
                     QWidget* parent = nullptr);

  // The text the copy action puts on the clipboard.
  QString diagnosticsText() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QString error_;
  std::optional<StartupFailureAnalysis> analysis_;
  std::function<void()> onExit_;
};

}  // namespace quorvex
