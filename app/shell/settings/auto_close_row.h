#pragma once
// The first row of the general settings: "Auto close connections" with a
// switch that follows `closeConnections` and writes it when flipped.
#include "state/state_holder.h"
#include "ui_common/rows/list_item.h"

namespace quorvex {

class StateContainer;

class AutoCloseConnectionsRow : public ListItem {
  Q_OBJECT
 public:
  // The container must outlive the row.
  explicit AutoCloseConnectionsRow(StateContainer& state, QWidget* parent = nullptr);

 private:
  void bind(bool value);
  StateContainer& state_;
  ListenHandle watch_;
};

}  // namespace quorvex
