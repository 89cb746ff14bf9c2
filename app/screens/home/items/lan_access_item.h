#pragma once
// The card that tells other devices of the local network which address to
// enter as their proxy: the machine's local address and the mixed port. A
// tap on the address copies it.
#include <QWidget>

#include "state/state_holder.h"

class QLabel;

namespace quorvex {

class StateContainer;

// "192.168.1.20:7890"; an IPv6 address in brackets: "[fe80::1]:7890".
QString lanAccessAddress(const QString& localAddress, int port);

class LanAccessAddressItem : public QWidget {
  Q_OBJECT
 public:
  explicit LanAccessAddressItem(StateContainer& state, QWidget* parent = nullptr);
  QString bodyText() const;
  // The tappable address row, or none.
  QWidget* addressRow() const { return row_; }
  void copyAddress();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  StateContainer& state_;
  QLabel* body_;
  QWidget* row_ = nullptr;
  QLabel* address_ = nullptr;
  QLabel* hint_ = nullptr;
  QList<ListenHandle> watches_;
};

}  // namespace quorvex
