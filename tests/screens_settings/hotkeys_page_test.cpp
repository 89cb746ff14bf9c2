// Recording a hotkey from synthetic key events, with the X keycode the
// desktop hands as the native scan code, and the page around the recorder:
// the client's hotkeys are released while it records and taken again after.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>

#include "models/settings_props.h"
#include "screens/settings/hotkeys_page.h"
#include "settings_fixture.h"
#include "state/state_container.h"
#include "support/printing.h"
#include "ui_common/rows/list_item.h"

namespace quorvex::test {
namespace {

constexpr quint32 kKeycodeA = 38;  // X keycode of the A key
constexpr qint64 kUsageA = 0x04;
constexpr quint32 kKeycodeK = 45;
constexpr qint64 kUsageK = 0x0e;

HotKeyBinding bound(HotAction action, qint64 key, OrderedSet<KeyboardModifier> modifiers) {
  return HotKeyBinding{action, key, std::move(modifiers)};
}

class HotkeysPageTest : public SettingsScreenTest {};

TEST_F(HotkeysPageTest, KeyEventsBecomeBindingsOrAreRefused) {
  using K = HotkeyCapture::Kind;
  using M = KeyboardModifier;
  const QList<HotKeyBinding> stored = {bound(HotAction::start, kUsageA, {M::control}),
                                      bound(HotAction::view, kUsageK, {M::control, M::alt})};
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
  for (const auto& c : cases) {
    // The own stored binding (start: Ctrl+A) is no conflict with itself.
    const HotkeyCapture capture = captureHotkey(HotAction::start, c.key, c.modifiers, c.scanCode, stored);
    EXPECT_EQ(capture.kind, c.kind) << c.name;
    EXPECT_EQ(capture.binding, c.binding) << c.name;
    EXPECT_EQ(capture.message, c.message) << c.name;
  }
  EXPECT_EQ(hotkeyText(bound(HotAction::start, kUsageA, {M::shift, M::control})), "Ctrl+Shift+A");
  EXPECT_EQ(hotkeyText(HotKeyBinding{}), "—");
}

TEST_F(HotkeysPageTest, RecordingReleasesTheHotkeysAndStoresTheNewBinding) {
  StateContainer state;
  const HotKeyBinding tun = bound(HotAction::tun, kUsageK, {KeyboardModifier::meta});
  state.hotKeyActionsProvider.set({bound(HotAction::start, kUsageA, {KeyboardModifier::alt}), tun});
  QStringList calls;
  HotkeysPorts ports;
  ports.suspendHotkeys = [&] { calls << "suspend"; };
  ports.resumeHotkeys = [&] { calls << "resume"; };
  ports.heldElsewhere = [tun] { return QList<HotKeyBinding>{tun}; };
  auto* page = new HotkeysPage(state, ports, window.get());
  page->resize(window->size());
  page->show();
  settle();
  EXPECT_EQ(page->findChild<ListItem*>("hotkey-tun")->subtitleLabel()->text(), "Meta+K · 已被其他程序占用");

  page->findChild<ListItem*>("hotkey-start")->tap();
  settle();
  auto* recorder = topRoute() ? topRoute()->findChild<HotKeyRecordDialog*>() : nullptr;
  ASSERT_NE(recorder, nullptr);
  EXPECT_EQ(calls, QStringList{"suspend"});
  QKeyEvent shiftA(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, kKeycodeA, 0, 0);
  recorder->press(&shiftA);
  EXPECT_EQ(recorder->message(), "请同时按住 Ctrl、Alt 或 Meta");
  QKeyEvent control(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, 37, 0, 0);
  recorder->press(&control);
  QKeyEvent controlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, kKeycodeA, 0, 0);
  recorder->press(&controlA);
  settle();
  EXPECT_TRUE(routes().isEmpty());
  EXPECT_EQ(calls, (QStringList{"suspend", "resume"}));
  EXPECT_EQ(state.hotKeyActionsProvider.value(),
            (QList<HotKeyBinding>{bound(HotAction::start, kUsageA, {KeyboardModifier::control}), tun}));

  // Esc leaves everything as it was and takes the hotkeys again.
  page->findChild<ListItem*>("hotkey-mode")->tap();
  settle();
  recorder = topRoute() ? topRoute()->findChild<HotKeyRecordDialog*>() : nullptr;
  ASSERT_NE(recorder, nullptr);
  const auto before = state.hotKeyActionsProvider.value();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9, 0, 0);
  recorder->press(&escape);
  settle();
  EXPECT_TRUE(routes().isEmpty());
  EXPECT_EQ(state.hotKeyActionsProvider.value(), before);
  EXPECT_EQ(calls.last(), "resume");
  EXPECT_EQ(calls.size(), 4);
}

}  // namespace
}  // namespace quorvex::test
