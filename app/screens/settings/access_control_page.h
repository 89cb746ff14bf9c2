#pragma once
// Access control: which apps go through the proxy. This desktop lists no
// installed apps, so the page shows the stored lists over an empty state
// and edits a working copy: on or off, the mode, import from and export to
// the clipboard. Save stores the copy; leaving with changes asks first.
//
//   shell.pushSubPage(new AccessControlPage(state));
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QStringList>
#include <optional>

#include "models/settings_props.h"
#include "ui_common/page/page_scaffold.h"

namespace quorvex {

class StateContainer;

// The package names of a pasted text: lines trimmed, only valid names, the
// first of repeats kept.
QStringList packageNamesIn(const QString& text);

class AccessControlPage : public PageScaffold {
  Q_OBJECT
 public:
  explicit AccessControlPage(StateContainer& state, QWidget* parent = nullptr);
  ~AccessControlPage() override;

  const AccessControlProps& workingCopy() const { return working_; }
  bool changed() const { return changed_; }
  // The list of the current mode.
  QStringList currentList() const;

  void setEnabled(bool enable);
  void setMode(AccessControlMode mode);
  void importFromClipboard();
  void exportToClipboard();
  void save();
  // Asks to save first when something changed; then the page leaves.
  static QCoro::Task<> leave(QPointer<AccessControlPage> self);

 signals:
  void left();

 private:
  void rebuild();
  StateContainer& state_;
  AccessControlProps working_;
  bool changed_ = false;
};

}  // namespace quorvex
