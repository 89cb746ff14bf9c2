#pragma once
// Hotkey management: one row per hot action with its binding, a note when
// another program holds the combination, and the recorder that takes a new
// binding from the keyboard. While it records, the client's global hotkeys
// are released so that none of them fires.
//
//   shell.pushSubPage(new HotkeysPage(state, &hotkeys));
#include <QKeyEvent>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/settings_props.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/page/page_scaffold.h"

class QLabel;

namespace quorvex {

class GlobalHotkeys;
class StateContainer;

// What one key press makes of a recording.
struct HotkeyCapture {
  enum class Kind { waiting, cancelled, refused, recorded };
  Kind kind = Kind::waiting;
  std::optional<HotKeyBinding> binding;
  QString message;  // why it was refused
};

// Esc cancels; a modifier alone keeps waiting; the key needs Control, Alt
// or Meta (Shift and Caps Lock alone would take a plain letter from every
// program); the action's own stored binding is no conflict, another
// action's is.
HotkeyCapture captureHotkey(HotAction action, int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode,
                            const QList<HotKeyBinding>& stored);
// "Ctrl+Alt+K"; "—" without a key.
QString hotkeyText(const HotKeyBinding& binding);

// The recording dialog's card: it takes every key press.
class HotKeyRecordDialog : public DialogCard {
  Q_OBJECT
 public:
  HotKeyRecordDialog(DialogRoute& route, HotAction action, QList<HotKeyBinding> stored);
  QString message() const;
  // Closes the route with the binding once one is recorded.
  void press(QKeyEvent* event);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QPointer<DialogRoute> route_;
  HotAction action_;
  QList<HotKeyBinding> stored_;
  QLabel* text_;
};

class HotkeysPage : public PageScaffold {
  Q_OBJECT
 public:
  // `hotkeys`: the client's global hotkeys; none where the desktop offers
  // none (a recording then only stores the binding).
  HotkeysPage(StateContainer& state, GlobalHotkeys* hotkeys, QWidget* parent = nullptr);
  ~HotkeysPage() override;
  // Records one action's binding and stores it.
  static QCoro::Task<> record(QPointer<HotkeysPage> self, HotAction action);

 private:
  void rebuild();
  StateContainer& state_;
  QPointer<GlobalHotkeys> hotkeys_;
  std::shared_ptr<void> watch_;
};

}  // namespace quorvex
