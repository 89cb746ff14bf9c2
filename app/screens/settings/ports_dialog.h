#pragma once
// The ports dialog: the mixed port, and after "more" the HTTP, SOCKS,
// redirect and transparent ports. Nothing is written until every field
// holds a valid port; the four further ports may be left empty (or 0) to
// keep that listener off. Reset puts back 7890 and the four off after a
// question.
//
//   factory.build = [&](DialogRoute& route) { return new PortsDialog(route, state, controllerPort); };
#include <qcoro/qcorotask.h>

#include <QList>
#include <QPointer>
#include <functional>
#include <optional>

#include "ui_common/dialogs/dialog_route.h"

class QToolButton;

namespace quorvex {

class DialogTextField;
class StateContainer;

class PortsDialog : public DialogCard {
  Q_OBJECT
 public:
  // `controllerPort`: the open external controller's port, if any.
  PortsDialog(DialogRoute& route, StateContainer& state, std::function<std::optional<int>()> controllerPort);

  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  // Mixed, HTTP, SOCKS, redirect, transparent.
  const QList<DialogTextField*>& fields() const { return fields_; }
  // Expands, checks every field, writes and closes when all hold.
  bool submit();
  static QCoro::Task<> reset(QPointer<PortsDialog> self);

 private:
  bool validateAll();
  QPointer<DialogRoute> route_;
  StateContainer& state_;
  std::function<std::optional<int>()> controllerPort_;
  QList<DialogTextField*> fields_;
  QList<QString> labels_;
  QToolButton* expand_;
  bool expanded_ = false;
};

}  // namespace quorvex
