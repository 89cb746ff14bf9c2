#pragma once
// The dashboard's prompt while the TUN switch is on but the core has not
// been authorized yet: one line and "现在授权", which opens the
// authorization dialog. It follows its inputs for as long as it stands.
//
//   auto* card = new TunAuthorizationCard(ports);   // shows itself when needed
#include <QWidget>
#include <functional>
#include <memory>

#include "foundation/port_audit.h"

class QLabel;
class QPushButton;

namespace quorvex {

struct TunAuthorizationCardPorts {
  // The TUN switch of the settings.
  std::function<bool()> tunWanted;
  // Whether the core holds its authorization.
  std::function<bool()> authorized;
  // The authorization dialog.
  std::function<void()> openDialog;
  // Calls the given function whenever an input may have changed, until the
  // handle is let go.
  std::function<std::shared_ptr<void>(std::function<void()>)> watchInputs;
  QV_PORTS(tunWanted, authorized, openDialog, watchInputs)
};

class TunAuthorizationCard : public QWidget {
  Q_OBJECT
 public:
  explicit TunAuthorizationCard(TunAuthorizationCardPorts ports, QWidget* parent = nullptr);

  // Shown while TUN is wanted and the core lacks its authorization.
  bool shown() const { return shown_; }
  QString titleText() const;
  QPushButton* authorizeButton() const { return authorize_; }
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TunAuthorizationCardPorts ports_;
  QLabel* title_;
  QPushButton* authorize_;
  bool shown_ = false;
  std::shared_ptr<void> watch_;
};

}  // namespace quorvex
