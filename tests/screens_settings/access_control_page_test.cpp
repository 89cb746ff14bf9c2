// The access control page over the stored lists: clipboard import trims,
// keeps valid names once and only replaces the current mode's list; Save
// stores the working copy alone; leaving with changes asks first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>

#include "screens/settings/access_control_page.h"
#include "shell/navigation/page_navigator.h"
#include "ui_common/page/sheets.h"
#include "ui_common/widgets/chips.h"
#include "settings_fixture.h"
#include "state/state_container.h"
#include "support/log_capture.h"
#include "support/printing.h"

namespace quorvex::test {
namespace {

// Drives the access control page over a state container with known lists and compares the page's
// working copy with the stored settings. Edits, clipboard imports and the sheet's chips go into
// the copy; save() or the confirming answer on leaving carries it to vpnSettingProvider. The page
// is shown either directly on the window through open() or on a PageNavigator, where a back
// request has to deal with an open dialog first. The tests call settle() after opening or closing
// something, before they look at the result.
class AccessControlPageTest : public SettingsScreenTest {
 public:
  void SetUp() override {
    SettingsScreenTest::SetUp();
    VpnProps vpn;
    // ipv6 lies outside the access control settings; it is switched on so that the test of save()
    // can see it survive.
    vpn.ipv6 = true;
    vpn.accessControlProps.rejectList = {"com.old.app"};
    vpn.accessControlProps.acceptList = {"org.kept.app"};
    state.vpnSettingProvider.set(vpn);
  }
  AccessControlPage* open() {
    // The window is the parent and owns the page, so a test may leave it open; the test that opens
    // several in a loop deletes each one itself.
    auto* page = new AccessControlPage(state, window.get());
    page->resize(window->size());
    page->show();
    settle();
    return page;
  }
  StateContainer state;
};

TEST_F(AccessControlPageTest, PastedNamesAreTrimmedValidatedAndKeptOnce) {
  // A name needs a dot, with android as the exception: "single" is dropped and "android" stays.
  // "not a name" fails for its blanks and "1com.bad" for its leading digit, while the underscore
  // in "org.x_y.z" is allowed. The second com.example.app is dropped and the first keeps its
  // place; the "\r" before a line break does no harm.
  EXPECT_EQ(packageNamesIn(" com.example.app \nnot a name\ncom.example.app\nandroid\n1com.bad\nsingle\r\norg.x_y.z"),
            (QStringList{"com.example.app", "android", "org.x_y.z"}));
  EXPECT_TRUE(packageNamesIn(QString()).isEmpty());

  AccessControlPage* page = open();
  LogCapture log;
  // Text without a single valid name must leave the list alone instead of emptying it. The log
  // gives just the length, 12 for "nothing here", and not the clipboard's content.
  QApplication::clipboard()->setText("nothing here");
  page->importFromClipboard();
  EXPECT_FALSE(page->changed());
  EXPECT_TRUE(log.contains("[access] clipboard import ignored: no valid package name (text length 12)"));
  EXPECT_EQ(toastTexts(), QStringList{"剪贴板中没有有效的包名"});

  QApplication::clipboard()->setText("com.new.one\n com.new.two ");
  page->importFromClipboard();
  EXPECT_TRUE(page->changed());
  // The stored mode is the default one, which rejects the selected apps, so the import replaces
  // com.old.app in the reject list and leaves the accept list as it was.
  EXPECT_EQ(page->workingCopy().rejectList, (QStringList{"com.new.one", "com.new.two"}));
  EXPECT_EQ(page->workingCopy().acceptList, QStringList{"org.kept.app"});
  // Nothing is stored before Save.
  EXPECT_EQ(state.vpnSettingProvider.value().accessControlProps.rejectList, QStringList{"com.old.app"});
  page->exportToClipboard();
  EXPECT_EQ(QApplication::clipboard()->text(), "com.new.one\ncom.new.two");

  // This switches the enable flag in the working copy, as the stored value below shows, and not
  // the widget's own enabled state.
  page->setEnabled(true);
  page->save();
  VpnProps expected = state.vpnSettingProvider.value();
  EXPECT_TRUE(expected.ipv6);
  EXPECT_TRUE(expected.accessControlProps.enable);
  EXPECT_EQ(expected.accessControlProps.rejectList, (QStringList{"com.new.one", "com.new.two"}));
  // After saving, the copy and the stored settings are equal again, so the page no longer counts
  // as changed.
  EXPECT_FALSE(page->changed());
}

TEST_F(AccessControlPageTest, LeavingWithChangesAsksAndOnlyYesSaves) {
  // The order of the answers matters because both rounds share one state. Cancel leaves
  // rejectSelected stored, so the second round's setMode() is again a change and asks; after a
  // confirmed round it would change nothing.
  for (const char* button : {"取消", "确定"}) {
    AccessControlPage* page = open();
    bool left = false;
    QObject::connect(page, &AccessControlPage::left, [&] { left = true; });
    page->setMode(AccessControlMode::acceptSelected);
    AccessControlPage::leave(page);
    settle();
    ASSERT_NE(dialogButton(QString::fromUtf8(button)), nullptr) << button;
    dialogButton(QString::fromUtf8(button))->click();
    settle();
    EXPECT_TRUE(left);
    EXPECT_EQ(state.vpnSettingProvider.value().accessControlProps.mode,
              QString::fromUtf8(button) == "确定" ? AccessControlMode::acceptSelected : AccessControlMode::rejectSelected)
        << button;
    delete page;
  }
  // Without changes it leaves at once.
  AccessControlPage* page = open();
  bool left = false;
  QObject::connect(page, &AccessControlPage::left, [&] { left = true; });
  AccessControlPage::leave(page);
  EXPECT_TRUE(left);
  EXPECT_TRUE(routes().isEmpty());
}

// The page on a navigator as the shell puts it there: a back (arrow, Esc,
// Alt+Left) while the copy differs asks once; any answer then closes it.
TEST_F(AccessControlPageTest, ABackWithChangesAsksOnceAndThenThePageGoes) {
  struct Case {
    const char* button;  // null: the question is closed by the next back (Esc)
    AccessControlMode stored;
  };
  for (const Case c : {Case{"确定", AccessControlMode::acceptSelected}, Case{"取消", AccessControlMode::rejectSelected},
                       Case{nullptr, AccessControlMode::rejectSelected}}) {
    // Each round gets its own navigator with a plain root page, so a depth of 1 means the access
    // page has gone and 2 means it is still there.
    PageNavigator navigator(window.get());
    navigator.resize(window->size());
    navigator.setRoot(new QWidget);
    auto* page = new AccessControlPage(state);
    QObject::connect(page, &PageScaffold::backRequested, &navigator, [&navigator] {
      // The shell's back order: an open dialog closes first.
      if (DialogRoute* open = DialogRoute::openRoutes(navigator.window()).value(0)) open->close(std::nullopt);
      else navigator.back();
    });
    navigator.push(page);
    navigator.show();
    settle();

    // back() returns true here when the page goes and also below when the page stays to ask, so
    // the depth is what tells the two apart.
    EXPECT_TRUE(navigator.back()) << "nothing changed: it simply goes";
    settle();
    EXPECT_EQ(navigator.depth(), 1);
    EXPECT_TRUE(routes().isEmpty());

    page = new AccessControlPage(state);
    QObject::connect(page, &PageScaffold::backRequested, &navigator, [&navigator] {
      if (DialogRoute* open = DialogRoute::openRoutes(navigator.window()).value(0)) open->close(std::nullopt);
      else navigator.back();
    });
    navigator.push(page);
    page->setMode(AccessControlMode::acceptSelected);
    EXPECT_NE(page->findChild<QWidget*>("accessSave"), nullptr);
    // The first back opens the question and keeps the page; the second must not stack another one,
    // hence one route and depth 2 after settling.
    EXPECT_TRUE(navigator.back());
    EXPECT_TRUE(navigator.back()) << "a second back while asking asks nothing more";
    settle();
    EXPECT_EQ(navigator.depth(), 2);
    EXPECT_EQ(routes().size(), 1);
    if (c.button) {
      ASSERT_NE(dialogButton(QString::fromUtf8(c.button)), nullptr);
      dialogButton(QString::fromUtf8(c.button))->click();
    } else {
      // With the question open, the handler closes that dialog with no answer. The page then has
      // to go as it does after cancel, with nothing stored.
      emit page->backRequested();
    }
    settle();
    EXPECT_EQ(navigator.depth(), 1) << (c.button ? c.button : "closed");
    EXPECT_EQ(state.vpnSettingProvider.value().accessControlProps.mode, c.stored) << (c.button ? c.button : "closed");
    // The confirmed round leaves acceptSelected in the shared state. Without this reset the next
    // round's setMode() would change nothing and no question would appear.
    VpnProps reset = state.vpnSettingProvider.value();
    reset.accessControlProps.mode = AccessControlMode::rejectSelected;
    state.vpnSettingProvider.set(reset);
  }
}

// Save shows only while the copy differs, also after a change is taken back.
TEST_F(AccessControlPageTest, SaveShowsOnlyWhileTheCopyDiffersFromTheStoredOne) {
  AccessControlPage* page = open();
  EXPECT_EQ(page->findChild<QWidget*>("accessSave"), nullptr);
  page->setEnabled(true);
  settle();
  EXPECT_TRUE(page->changed());
  // Taking the switch back makes the copy equal to the stored settings again, so changed()
  // reflects a difference in values and not the fact that something was touched.
  page->setEnabled(false);
  settle();
  EXPECT_FALSE(page->changed());
  EXPECT_EQ(page->findChild<QWidget*>("accessSave"), nullptr);
}

// The sheet's three sections change the working copy at once and show it.
TEST_F(AccessControlPageTest, TheSettingsSheetsChipsChangeOnlyTheWorkingCopy) {
  AccessControlPage* page = open();
  page->openSettingsSheet();
  settle();
  // The chip is looked up by name at each use, because a pointer kept across a redraw of the sheet
  // would rely on the same widget surviving it.
  auto chip = [&](const char* name) { return window->findChild<OptionChip*>(QString::fromLatin1(name)); };
  ASSERT_NE(chip("access-chip-reject"), nullptr);
  EXPECT_TRUE(chip("access-chip-reject")->selected());
  EXPECT_FALSE(chip("access-chip-system")->selected()) << "system apps are filtered out by default";
  struct Tap {
    const char* chip;
    std::function<bool(const AccessControlProps&)> holds;
  };
  // The taps add up on one copy. The system and no-network chips work the other way round from
  // their flags: a selected chip shows those apps, so its filter flag must be false.
  for (const Tap& t : {Tap{"access-chip-accept", [](auto& p) { return p.mode == AccessControlMode::acceptSelected; }},
                       Tap{"access-chip-sort-time", [](auto& p) { return p.sort == AccessSortType::time; }},
                       Tap{"access-chip-system", [](auto& p) { return !p.isFilterSystemApp; }},
                       Tap{"access-chip-no-network", [](auto& p) { return !p.isFilterNonInternetApp; }}}) {
    ASSERT_NE(chip(t.chip), nullptr) << t.chip;
    chip(t.chip)->click();
    settle();
    EXPECT_TRUE(t.holds(page->workingCopy())) << t.chip;
    ASSERT_NE(chip(t.chip), nullptr) << t.chip;
    EXPECT_TRUE(chip(t.chip)->selected()) << t.chip << " shows the change";
  }
  // Tapping a source chip again hides those apps again.
  chip("access-chip-system")->click();
  settle();
  EXPECT_TRUE(page->workingCopy().isFilterSystemApp);
  EXPECT_EQ(window->findChildren<SheetRoute*>().size(), 1) << "one sheet, redrawn in place";
  // The first tap left the copy in acceptSelected mode, so the current list is the accept list.
  EXPECT_EQ(page->currentList(), QStringList{"org.kept.app"}) << "the mode's own list";
  // Comparing the whole stored value with the defaults plus the two lists from SetUp() shows that
  // no mode, sort or filter change got out of the working copy.
  EXPECT_EQ(state.vpnSettingProvider.value().accessControlProps, AccessControlProps{}.copyWith(
                                                                      rec::set(&AccessControlProps::rejectList, QStringList{"com.old.app"}),
                                                                      rec::set(&AccessControlProps::acceptList, QStringList{"org.kept.app"})));
}

}  // namespace
}  // namespace quorvex::test
