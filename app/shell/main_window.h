#pragma once
#include <QMainWindow>

namespace quorvex {

// The client's top-level window. Screens are added by the shell later.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);

 signals:
  // The user closed the window; the application starts its orderly exit.
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace quorvex
