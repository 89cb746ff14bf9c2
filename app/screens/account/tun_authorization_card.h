#pragma once
// The dashboard's prompt while the TUN switch is on but the core has not
// been authorized yet: one line and "现在授权", which opens the
// authorization dialog. It follows the state it reads (the switch, the
// adapter, the core's status) for as long as it stands.
//
//   auto* card = new TunAuthorizationCard(state, tunService);   // shows itself when needed
#include <QList>
#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;

namespace quorvex {

class StateContainer;
class TunAuthorizationPrompt;

class TunAuthorizationCard : public QWidget {
  Q_OBJECT
 public:
  TunAuthorizationCard(StateContainer& state, TunAuthorizationPrompt& tun, QWidget* parent = nullptr);

  // Shown while TUN is wanted and the core lacks its authorization.
  bool shown() const { return shown_; }
  QString titleText() const;
  QPushButton* authorizeButton() const { return authorize_; }
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StateContainer& state_;
  TunAuthorizationPrompt& tun_;
  QLabel* title_;
  QPushButton* authorize_;
  bool shown_ = false;
  QList<std::shared_ptr<void>> watches_;
};

}  // namespace quorvex
