// Registration of the hotkeys: what is kept, duplicates refused, re-grabs
// only on a changed list with fresh identifiers, conflicts reported; the
// actions; and, on an X display, a combination another client holds.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QUuid>

#include "shell/desktop/global_hotkeys.h"
#include "shell/desktop/hot_actions.h"
#include "state/state_container.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

// The upper half carries the usage page and the lower half the usage. The keycode test further
// down shows that 0x00070004 and the bare 0x04 lead to the same X keycode, 38.
constexpr qint64 kKeyA = 0x00070004;
constexpr qint64 kKeyS = 0x00070016;

// Takes the place of the platform's grabs. Each releaseAll is counted, so a test reads from the
// count whether a list was registered again, and the ids of successful grabs stay in held until
// the next release.
class FakeBackend final : public HotKeyBackend {
 public:
  void releaseAll() override {
    ++releases;
    held.clear();
  }
  // The modifiers are ignored here, so a refusal depends on the key alone. A refused id is not
  // added to held.
  HotKeyGrab grab(const QString& id, qint64 key, const OrderedSet<KeyboardModifier>&) override {
    if (key == takenElsewhere) return HotKeyGrab::heldElsewhere;
    held << id;
    return HotKeyGrab::taken;
  }
  // Emits whatever id it is given, held or not. That lets a test press an identifier from an
  // earlier registration.
  void press(const QString& id) { emit pressed(id); }
  int releases = 0;
  // No key used in these tests is -1, so by default each grab succeeds.
  qint64 takenElsewhere = -1;
  QStringList held;
};

HotKeyBinding binding(HotAction action, std::optional<qint64> key, OrderedSet<KeyboardModifier> modifiers) {
  HotKeyBinding out;
  out.action = action;
  out.key = key;
  out.modifiers = std::move(modifiers);
  return out;
}

struct Fixture {
  Fixture() {
    // The raw pointer has to be read before the move, because owned is null afterwards. The runner
    // captures this, so a Fixture must stay where it was built.
    auto owned = std::make_unique<FakeBackend>();
    backend = owned.get();
    hotkeys = std::make_unique<GlobalHotkeys>(std::move(owned), [this](HotAction a) { ran << a; });
  }
  FakeBackend* backend;
  std::unique_ptr<GlobalHotkeys> hotkeys;
  QList<HotAction> ran;
};

const OrderedSet<KeyboardModifier> kCtrlAlt{KeyboardModifier::control, KeyboardModifier::alt};

TEST(GlobalHotkeysTest, KeepsBindingsWithAKeyAndAModifierAndRefusesDuplicates) {
  Fixture f;
  LogCapture logs;
  // Start has no modifier and view has no key, so both are dropped without a conflict. Mode and
  // tun ask for the same combination and the earlier one wins. That leaves mode and proxy
  // registered and tun as the single conflict.
  f.hotkeys->setBindings({binding(HotAction::start, kKeyA, {}),
                          binding(HotAction::view, std::nullopt, kCtrlAlt),
                          binding(HotAction::mode, kKeyA, kCtrlAlt),
                          binding(HotAction::tun, kKeyA, kCtrlAlt),
                          binding(HotAction::proxy, kKeyS, {KeyboardModifier::meta})});
  ASSERT_EQ(f.hotkeys->registered().size(), 2);
  EXPECT_EQ(f.hotkeys->registered()[0].second.action, HotAction::mode);
  EXPECT_EQ(f.hotkeys->registered()[1].second.action, HotAction::proxy);
  ASSERT_EQ(f.hotkeys->conflicts().size(), 1);
  EXPECT_EQ(f.hotkeys->conflicts()[0].binding.action, HotAction::tun);
  EXPECT_TRUE(logs.contains("[hotkey] tun refused: control+alt+0x70004 is already bound to another action"));

  // The backend knows identifiers and not actions. Pressing the second registered id must
  // therefore lead back to proxy, although tun stood between the two in the list.
  f.backend->press(f.hotkeys->registered()[1].first);
  EXPECT_EQ(f.ran, QList<HotAction>{HotAction::proxy});
}

TEST(GlobalHotkeysTest, OnlyAChangedListRegistersAgainWithNewIdentifiers) {
  Fixture f;
  const QList<HotKeyBinding> list{binding(HotAction::view, kKeyA, kCtrlAlt)};
  f.hotkeys->setBindings(list);
  const QString first = f.hotkeys->registered()[0].first;
  EXPECT_EQ(QUuid::fromString(first).version(), QUuid::Random);
  // The first call already released once, so an equal list must leave the count at 1. A second
  // release would mean the keys were grabbed again for nothing.
  f.hotkeys->setBindings(list);
  EXPECT_EQ(f.backend->releases, 1);
  f.hotkeys->setBindings({binding(HotAction::view, kKeyS, kCtrlAlt)});
  EXPECT_EQ(f.backend->releases, 2);
  // The action is the same as before and just the key differs, yet the identifier must be new.
  // Otherwise a late press of the old combination would still run the action.
  EXPECT_NE(f.hotkeys->registered()[0].first, first);
  f.backend->press(first);  // the old identifier is gone
  EXPECT_TRUE(f.ran.isEmpty());
}

TEST(GlobalHotkeysTest, WhileSuspendedNothingIsHeldAndResumeTakesTheLatestList) {
  Fixture f;
  f.hotkeys->setBindings({binding(HotAction::view, kKeyA, kCtrlAlt)});
  f.hotkeys->suspend();
  EXPECT_TRUE(f.backend->held.isEmpty());
  EXPECT_TRUE(f.hotkeys->registered().isEmpty());
  // A list stored while recording waits for the resume.
  f.hotkeys->setBindings({binding(HotAction::mode, kKeyS, kCtrlAlt)});
  EXPECT_TRUE(f.backend->held.isEmpty());
  f.hotkeys->resume();
  ASSERT_EQ(f.hotkeys->registered().size(), 1);
  EXPECT_EQ(f.hotkeys->registered()[0].second.action, HotAction::mode);
  // The fake empties held on each release, so a size of 1 means the list from before the
  // suspension was not grabbed along with the new one.
  EXPECT_EQ(f.backend->held.size(), 1);
}

TEST(X11KeycodeTest, KeycodesReadBackToTheirUsages) {
  // The optional is dereferenced unchecked, so this list may hold mapped usages only. What comes
  // back is the short form without the page, 0x04 and not 0x00070004.
  for (const qint64 usage : {qint64(0x04), qint64(0x27), qint64(0x3a), qint64(0x45)})
    EXPECT_EQ(usageForX11Keycode(*x11KeycodeForUsage(usage)), usage);
  // X keycodes start at 8, so 3 cannot belong to a key.
  EXPECT_EQ(usageForX11Keycode(3), std::nullopt);
}

TEST(GlobalHotkeysTest, ACombinationHeldElsewhereIsReported) {
  Fixture f;
  f.backend->takenElsewhere = kKeyS;
  QList<HotKeyConflict> reported;
  // Connected before the list is set and checked right after it without running an event loop, so
  // the signal has to be emitted during setBindings.
  QObject::connect(f.hotkeys.get(), &GlobalHotkeys::conflictsChanged,
                   [&](const QList<HotKeyConflict>& c) { reported = c; });
  LogCapture logs;
  f.hotkeys->setBindings({binding(HotAction::start, kKeyS, kCtrlAlt)});
  ASSERT_EQ(reported.size(), 1);
  EXPECT_EQ(reported[0].reason, HotKeyGrab::heldElsewhere);
  EXPECT_TRUE(logs.contains("[hotkey] start not registered: control+alt+0x70016 is held by another program",
                            LogLevel::warning));
}

TEST(GlobalHotkeysTest, TheStoredListIsFollowedAndAnEqualStoreRegistersNothing) {
  Fixture f;
  StateContainer state;
  state.hotKeyActionsProvider.set({binding(HotAction::view, kKeyA, kCtrlAlt)});
  // The list stored beforehand is registered by this call itself, which gives the first release
  // without any change of the state.
  auto follow = followHotKeyBindings(state, *f.hotkeys);
  EXPECT_EQ(f.backend->releases, 1);
  EXPECT_EQ(f.hotkeys->registered().size(), 1);
  // A newly built list with equal content, so the comparison must go by value. The empty list
  // below does differ, and it releases what was held.
  state.hotKeyActionsProvider.set({binding(HotAction::view, kKeyA, kCtrlAlt)});
  EXPECT_EQ(f.backend->releases, 1);
  state.hotKeyActionsProvider.set({});
  EXPECT_EQ(f.backend->releases, 2);
  EXPECT_TRUE(f.hotkeys->registered().isEmpty());
}

TEST(HotActionsTest, ModeCyclesBackToRuleAndProxyFlipsOnlyItsField) {
  StateContainer state;
  int tun = 0;
  auto run = makeHotActionRunner(state, {.toggleTun = [&tun] { ++tun; }});
  const NetworkProps before = state.networkSettingProvider.value();
  // Three presses must land on rule and the fourth on global. This fixes both the length of the
  // cycle and the step that follows rule.
  for (int i = 0; i < 3; ++i) run(HotAction::mode);
  EXPECT_EQ(state.patchClashConfigProvider.value().mode, Mode::rule);
  run(HotAction::mode);
  EXPECT_EQ(state.patchClashConfigProvider.value().mode, Mode::global);
  run(HotAction::proxy);
  // Comparing the whole value with a copy that has one field flipped also catches a change to any
  // other field.
  NetworkProps expected = before;
  expected.systemProxy = !before.systemProxy;
  EXPECT_EQ(state.networkSettingProvider.value(), expected);
  run(HotAction::tun);
  EXPECT_EQ(tun, 1);
}

TEST(X11KeycodeTest, MapsKeyboardUsagesToXKeycodes) {
  EXPECT_EQ(x11KeycodeForUsage(kKeyA), 38);
  EXPECT_EQ(x11KeycodeForUsage(0x04), 38);
  EXPECT_EQ(x11KeycodeForUsage(0x00070027), 19);  // 0
  EXPECT_EQ(x11KeycodeForUsage(0x0007003a), 67);  // F1
  EXPECT_EQ(x11KeycodeForUsage(0x00070045), 96);  // F12
  // The usage page counts as well as the usage. A usage from another page has no keycode, and
  // neither has a keyboard usage without an entry, as the next line checks.
  EXPECT_EQ(x11KeycodeForUsage(0x000c00e9), std::nullopt);  // consumer page
  EXPECT_EQ(x11KeycodeForUsage(0x00070032), std::nullopt);
}

// Runs on an X display only (QT_QPA_PLATFORM=xcb under xvfb-run).
TEST(X11HotKeyBackendTest, AKeyAnotherClientGrabbedIsHeldElsewhere) {
  auto backend = makeX11HotKeyBackend();
  if (!backend) GTEST_SKIP() << "not on an X display";
  // X refuses a grab when a different client holds the combination, so the rival grab needs a
  // connection of its own.
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  const xcb_keycode_t f9 = xcb_keycode_t(*x11KeycodeForUsage(0x00070042));
  xcb_grab_key(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, f9, XCB_GRAB_MODE_ASYNC,
               XCB_GRAB_MODE_ASYNC);
  xcb_flush(other);

  // The flush only sends the grab. Waiting for the reply to a later request proves that the server
  // has handled the grab before the backend tries the same combination. The reply is allocated by
  // xcb and has to be freed here.
  free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));

  EXPECT_EQ(backend->grab(QStringLiteral("a"), 0x00070042, {KeyboardModifier::control, KeyboardModifier::alt}),
            HotKeyGrab::heldElsewhere);
  EXPECT_EQ(backend->grab(QStringLiteral("b"), 0x00070043, {KeyboardModifier::control, KeyboardModifier::alt}),
            HotKeyGrab::taken);
  // The key was just taken with other modifiers, so it is the fn modifier that makes this grab
  // unsupported.
  EXPECT_EQ(backend->grab(QStringLiteral("c"), 0x00070043, {KeyboardModifier::fn}), HotKeyGrab::unsupported);
  backend->releaseAll();
  xcb_disconnect(other);
}


TEST(HotKeyConflictLog, EachShortcutNotTakenIsOneWarningWithItsReason) {
  LogCapture logs;
  // The reason is left at its default, which the first expected line shows to be the
  // held-elsewhere one.
  HotKeyConflict held;
  held.binding.action = HotAction::start;
  HotKeyConflict unsupported;
  unsupported.binding.action = HotAction::tun;
  unsupported.reason = HotKeyGrab::unsupported;
  logHotKeyConflicts({held, unsupported});
  EXPECT_TRUE(logs.contains("[hotkey] not registered: start (held elsewhere)", LogLevel::warning));
  EXPECT_TRUE(logs.contains("[hotkey] not registered: tun (unsupported)", LogLevel::warning));
}

}  // namespace
}  // namespace quorvex::test
