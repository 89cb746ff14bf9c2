#pragma once
// The display options of the proxies page: style, sort, layout, card size
// and (list style only) the group icon. A choice writes a copy of the style
// record with that one field changed.
#include <QWidget>

namespace quorvex {

class StateContainer;

class ProxiesDisplaySheet : public QWidget {
  Q_OBJECT
 public:
  explicit ProxiesDisplaySheet(StateContainer& state, QWidget* parent = nullptr);

 private:
  void rebuild();
  StateContainer& state_;
  std::shared_ptr<void> watch_;
};

}  // namespace quorvex
