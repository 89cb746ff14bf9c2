#pragma once
// Access control: which apps go through the proxy. This desktop lists no
// installed apps, so the page shows the stored lists over an empty state
// and edits a working copy: on or off, the mode, import from and export to
// the clipboard, and the settings sheet (mode, sort, source). Save stores
// the copy; a back while it differs from the stored one asks first.
//
//   shell.pushSubPage(new AccessControlPage(state));
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QStringList>
#include <optional>

#include "models/settings_props.h"
#include "ui_common/page/leave_guard.h"
#include "ui_common/page/page_scaffold.h"

namespace quorvex {

class StateContainer;

// The package names of a pasted text: lines trimmed, only valid names, the
// first of repeats kept.
QStringList packageNamesIn(const QString& text);

class AccessControlPage : public PageScaffold, public PageLeaveGuard {
  Q_OBJECT
 public:
  explicit AccessControlPage(StateContainer& state, QWidget* parent = nullptr);
  ~AccessControlPage() override;

  const AccessControlProps& workingCopy() const { return working_; }
  // The working copy differs from the stored one (Save shows only then).
  bool changed() const;
  // The list of the current mode.
  QStringList currentList() const;

  void setEnabled(bool enable);
  void setMode(AccessControlMode mode);
  void setSort(AccessSortType sort);
  // The source chips: whether system apps, or apps without network access, are hidden.
  void setFilterSystemApps(bool hidden);
  void setFilterNonInternetApps(bool hidden);
  // "Access Control Settings": the mode, sort and source chips, each a change at once.
  void openSettingsSheet();
  void importFromClipboard();
  void exportToClipboard();
  void save();
  // Asks to save first when something changed; then the page leaves.
  static QCoro::Task<> leave(QPointer<AccessControlPage> self);
  // A back with changes asks (once) and then leaves; without changes it may go.
  bool mayLeave() override;

 signals:
  void left();

 private:
  void rebuild();
  void edit(AccessControlProps next);
  QWidget* settingsSheetBody();
  StateContainer& state_;
  AccessControlProps working_;
  bool asking_ = false;
  bool released_ = false;
  QPointer<QWidget> sheetBody_;
};

}  // namespace quorvex
