// Recording a hotkey from synthetic key events, with the X keycode the
// desktop hands as the native scan code, and the page around the recorder
// over the client's global hotkeys on a desktop double: they are released
// while it records and taken again after.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>

#include "models/settings_props.h"
#include "screens/settings/hotkeys_page.h"
#include "settings_fixture.h"
#include "shell/desktop/global_hotkeys.h"
#include "state/state_container.h"
#include "support/printing.h"
#include "ui_common/rows/list_item.h"

namespace quorvex::test {
namespace {

// Checks hotkey recording at two levels. The first test passes a table of key events to
// captureHotkey and compares the kind, binding and message that come back. The second puts
// HotkeysPage over a StateContainer and a GlobalHotkeys that owns a DesktopDouble, then presses
// keys in the recorder dialog. The double's held list shows which grabs exist at a given moment,
// so the test can follow the release on opening, the stored binding and the new grabs on closing.
// Events carry keycodes, bindings carry usages.
constexpr quint32 kKeycodeA = 38;  // X keycode of the A key
constexpr qint64 kUsageA = 0x04;
constexpr quint32 kKeycodeK = 45;
constexpr qint64 kUsageK = 0x0e;

HotKeyBinding bound(HotAction action, qint64 key, OrderedSet<KeyboardModifier> modifiers) {
  return HotKeyBinding{action, key, std::move(modifiers)};
}

// A desktop on which another program holds Meta+K.
class DesktopDouble final : public HotKeyBackend {
 public:
  void releaseAll() override { held.clear(); }
  // Refuses by key alone, whatever the modifiers. Ids are appended without a duplicate check, so
  // grabbing again without releaseAll() in between would show as a larger count.
  HotKeyGrab grab(const QString& id, qint64 key, const OrderedSet<KeyboardModifier>&) override {
    if (key == kUsageK) return HotKeyGrab::heldElsewhere;
    held << id;
    return HotKeyGrab::taken;
  }
  QStringList held;
};

class HotkeysPageTest : public SettingsScreenTest {};

TEST_F(HotkeysPageTest, KeyEventsBecomeBindingsOrAreRefused) {
  using K = HotkeyCapture::Kind;
  using M = KeyboardModifier;
  // The first entry belongs to the action being recorded and the second to another, so Ctrl+A must
  // be accepted and Ctrl+Alt+K refused.
  const QList<HotKeyBinding> stored = {bound(HotAction::start, kUsageA, {M::control}),
                                      bound(HotAction::view, kUsageK, {M::control, M::alt})};
  // A binding is expected just for recorded rows and a message just for refused ones; waiting and
  // cancelled leave both empty.
  const struct {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 scanCode;
    K kind;
    std::optional<HotKeyBinding> binding;
    QString message;
  } cases[] = {
      {"Control alone", Qt::Key_Control, Qt::ControlModifier, 37, K::waiting, std::nullopt, {}},
      {"Control then A", Qt::Key_A, Qt::ControlModifier, kKeycodeA, K::recorded,
       bound(HotAction::start, kUsageA, {M::control}), {}},
      {"Shift+A", Qt::Key_A, Qt::ShiftModifier, kKeycodeA, K::refused, std::nullopt, "请同时按住 Ctrl、Alt 或 Meta"},
      {"Caps Lock alone", Qt::Key_CapsLock, Qt::NoModifier, 66, K::waiting, std::nullopt, {}},
      {"a plain letter", Qt::Key_A, Qt::NoModifier, kKeycodeA, K::refused, std::nullopt, "请同时按住 Ctrl、Alt 或 Meta"},
      {"Ctrl+Shift+A keeps Shift", Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, kKeycodeA, K::recorded,
       bound(HotAction::start, kUsageA, {M::control, M::shift}), {}},
      {"another action's binding", Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, kKeycodeK, K::refused,
       std::nullopt, "已被“显示或隐藏窗口”使用"},
      {"a key without a code", Qt::Key_A, Qt::ControlModifier, 3, K::refused, std::nullopt, "此按键不能用作快捷键"},
      {"Escape", Qt::Key_Escape, Qt::NoModifier, 9, K::cancelled, std::nullopt, {}},
  };
  // The scan code decides the key: Ctrl with Qt::Key_A is recorded with scan code 38 but refused
  // with scan code 3.
  for (const auto& c : cases) {
    // The own stored binding (start: Ctrl+A) is no conflict with itself.
    const HotkeyCapture capture = captureHotkey(HotAction::start, c.key, c.modifiers, c.scanCode, stored);
    EXPECT_EQ(capture.kind, c.kind) << c.name;
    EXPECT_EQ(capture.binding, c.binding) << c.name;
    EXPECT_EQ(capture.message, c.message) << c.name;
  }
  // The set names Shift before Control, yet the text starts with Ctrl, so it does not follow
  // insertion order.
  EXPECT_EQ(hotkeyText(bound(HotAction::start, kUsageA, {M::shift, M::control})), "Ctrl+Shift+A");
  EXPECT_EQ(hotkeyText(HotKeyBinding{}), "—");
}

TEST_F(HotkeysPageTest, RecordingReleasesTheHotkeysAndStoresTheNewBinding) {
  StateContainer state;
  const HotKeyBinding tun = bound(HotAction::tun, kUsageK, {KeyboardModifier::meta});
  state.hotKeyActionsProvider.set({bound(HotAction::start, kUsageA, {KeyboardModifier::alt}), tun});
  auto desktop = std::make_unique<DesktopDouble>();
  // Ownership moves into hotkeys on the next line; this pointer is good only while hotkeys keeps
  // the double.
  DesktopDouble* grabs = desktop.get();
  GlobalHotkeys hotkeys(std::move(desktop), [](HotAction) {});
  hotkeys.setBindings(state.hotKeyActionsProvider.value());
  ASSERT_EQ(grabs->held.size(), 1) << "Meta+K is another program's";
  auto* page = new HotkeysPage(state, &hotkeys, window.get());
  page->resize(window->size());
  page->show();
  settle();
  EXPECT_EQ(page->findChild<ListItem*>("hotkey-tun")->subtitleLabel()->text(), "Meta+K · 已被其他程序占用");

  page->findChild<ListItem*>("hotkey-start")->tap();
  settle();
  auto* recorder = topRoute() ? topRoute()->findChild<HotKeyRecordDialog*>() : nullptr;
  ASSERT_NE(recorder, nullptr);
  EXPECT_TRUE(hotkeys.suspended());
  EXPECT_TRUE(grabs->held.isEmpty()) << "no hotkey of ours fires while recording";
  // A refused press leaves the recorder open with its message, so the next presses go to the same
  // dialog.
  QKeyEvent shiftA(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, kKeycodeA, 0, 0);
  recorder->press(&shiftA);
  EXPECT_EQ(recorder->message(), "请同时按住 Ctrl、Alt 或 Meta");
  QKeyEvent control(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, 37, 0, 0);
  recorder->press(&control);
  QKeyEvent controlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, kKeycodeA, 0, 0);
  recorder->press(&controlA);
  settle();
  EXPECT_TRUE(routes().isEmpty());
  EXPECT_FALSE(hotkeys.suspended());
  EXPECT_EQ(grabs->held.size(), 1) << "taken again";
  // The list comparison also covers position: start keeps its first place with Ctrl+A instead of
  // Alt+A, and tun is untouched although its grab was refused.
  EXPECT_EQ(state.hotKeyActionsProvider.value(),
            (QList<HotKeyBinding>{bound(HotAction::start, kUsageA, {KeyboardModifier::control}), tun}));

  // Esc leaves everything as it was and takes the hotkeys again.
  page->findChild<ListItem*>("hotkey-mode")->tap();
  settle();
  recorder = topRoute() ? topRoute()->findChild<HotKeyRecordDialog*>() : nullptr;
  ASSERT_NE(recorder, nullptr);
  EXPECT_TRUE(hotkeys.suspended());
  const auto before = state.hotKeyActionsProvider.value();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9, 0, 0);
  recorder->press(&escape);
  settle();
  EXPECT_TRUE(routes().isEmpty());
  EXPECT_EQ(state.hotKeyActionsProvider.value(), before);
  EXPECT_FALSE(hotkeys.suspended());
  EXPECT_EQ(grabs->held.size(), 1);
}

}  // namespace
}  // namespace quorvex::test
