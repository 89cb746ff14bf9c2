#pragma once
// The dashboard tile with the machine's local network address: a spinner
// while it is being determined, "No network" when none was found, else the
// address.
#include <QWidget>
#include <memory>

class QLabel;

namespace quorvex {

class RotatingIcon;
class StateContainer;

class IntranetIpTile : public QWidget {
  Q_OBJECT
 public:
  explicit IntranetIpTile(StateContainer& state, QWidget* parent = nullptr);
  // The shown line: the address or "No network"; empty while the spinner turns.
  QString valueText() const;
  bool determining() const;

 private:
  void refresh();

  StateContainer& state_;
  QLabel* value_ = nullptr;
  RotatingIcon* spinner_ = nullptr;
  std::shared_ptr<void> watch_;
};

}  // namespace quorvex
