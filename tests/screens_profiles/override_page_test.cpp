// The override page over a real database file through the profile list
// that owns its writes, with real widgets offscreen: a chip writes the mode
// (again when it is the present one), a second tap on the chosen script
// clears it, a failed write puts the list back with a toast, the preview
// opens read-only under the id of a blank label or opens nothing after a
// failure, and the page's going applies once.
#include "screens/profiles/override_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "database/db_test_support.h"
#include "profiles/profile_store_ops.h"
#include "screens/profiles/profiles_page.h"
#include "screens/profiles/text_editor_page.h"
#include "state/state_container.h"
#include "support/screen_harness.h"

namespace quorvex::test {
namespace {

// The page reads profiles and scripts from the state container and reaches everything else through
// ports, which the fixture backs with the real profile list or with counters. Cases flip a failure
// flag, call the page's action and compare three places: the list in memory, the database row and
// the widgets.
class OverridePageTest : public DatabaseTest, public ScreenHarness {
 protected:
  void SetUp() override {
    installScreen(home_.context(), "en", false);
    list = std::make_unique<ProfileList>(state, db());
    Profile p = makeProfile(7, QStringLiteral("work"));
    // Stored through the list directly and not through the port, so the write counter still stands
    // at 0 when a case begins.
    waitRethrow(list->upsertProfileAndPersist(p));
    state.scriptsProvider.set(AsyncValue<QList<Script>>::loaded(
        {Script{1, QStringLiteral("one"), {}}, Script{2, QStringLiteral("two"), {}}}));
  }
  // The page's end calls the apply port, which touches the fixture, so it is dropped while the
  // members are still alive.
  void TearDown() override {
    page.reset();
    uninstallScreen(home_.context());
  }
  OverridePagePorts ports() {
    OverridePagePorts p;
    // The attempt is counted before it can fail. A throw inside a coroutine is kept in the task
    // and reaches the page only when it awaits the write.
    p.storeProfile = [this](Profile profile) -> QCoro::Task<void> {
      ++writes;
      if (failWrites) throw std::runtime_error("disk full");
      auto storing = list->upsertProfileAndPersist(std::move(profile));
      co_await std::move(storing);
    };
    // A label stands in for the rules section. Its object name carries the id, so a case can tell
    // both that the section is there and whose it is.
    p.standardSection = [](qint64 id) -> QWidget* {
      auto* section = new QLabel(QStringLiteral("rules of %1").arg(id));
      section->setObjectName(QStringLiteral("rulesOf%1").arg(id));
      return section;
    };
    p.openScripts = [this] { ++scriptsOpened; };
    p.previewText = [this](qint64 id) -> QCoro::Task<QString> {
      previewed << id;
      if (previewFails) throw std::runtime_error("the core refused the profile");
      co_return QStringLiteral("mixed-port: 7890\n");
    };
    // Held as guarded pointers: deleting a pushed widget clears its entry but does not remove it,
    // so the list's size still counts the pushes.
    p.pushPage = [this](QWidget* w) { pushed.append(w); };
    p.applyAfterLeave = [this] { ++applies; };
    p.showToast = [this](QString text) { toastsSeen << text; };
    return p;
  }
  OverridePage& open() {
    page = std::make_unique<OverridePage>(state, 7, ports());
    return *page;
  }
  // The stored row's mode and script.
  QString storedMode() { return column(QStringLiteral("SELECT overwrite_type FROM profiles WHERE id = 7")).value(0); }
  // An unset script comes back as the text "null", which the steps below compare with.
  QString storedScript() { return column(QStringLiteral("SELECT script_id FROM profiles WHERE id = 7")).value(0); }
  // Runs the event loop briefly, so that widget changes the page leaves to it are done before the
  // children are looked up.
  void settle() { QTest::qWait(5); }

  StateContainer state;
  std::unique_ptr<ProfileList> list;
  std::unique_ptr<OverridePage> page;
  QList<QPointer<QWidget>> pushed;
  QList<qint64> previewed;
  QStringList toastsSeen;
  int writes = 0, scriptsOpened = 0, applies = 0;
  bool failWrites = false, previewFails = false;
};

TEST_F(OverridePageTest, AChipWritesTheModeAndTheContentFollowsIt) {
  OverridePage& p = open();
  EXPECT_TRUE(p.findChild<QWidget*>(QStringLiteral("rulesOf7")));
  EXPECT_TRUE(p.scriptRows().isEmpty());

  waitRethrow(p.chooseMode(OverwriteType::script));
  settle();
  EXPECT_EQ(storedMode(), QStringLiteral("script"));
  EXPECT_EQ(p.profile()->overwriteType, OverwriteType::script);
  EXPECT_EQ(p.scriptRows().size(), 2);
  // The old section must really be gone, not just covered by the script rows.
  EXPECT_FALSE(p.findChild<QWidget*>(QStringLiteral("rulesOf7")));

  // The present mode is written again.
  const int before = writes;
  waitRethrow(p.chooseMode(OverwriteType::script));
  // There is no shortcut for an unchanged mode: a tap on the chosen chip still stores the profile.
  EXPECT_EQ(writes, before + 1);
  waitRethrow(p.chooseMode(OverwriteType::standard));
  settle();
  EXPECT_EQ(storedMode(), QStringLiteral("standard"));
  EXPECT_TRUE(p.findChild<QWidget*>(QStringLiteral("rulesOf7")));
}

TEST_F(OverridePageTest, ASecondTapOnTheChosenScriptClearsItAndAnotherMovesIt) {
  OverridePage& p = open();
  waitRethrow(p.chooseMode(OverwriteType::script));
  struct Step {
    qint64 tap;
    // Tap 1 chooses, tap 2 moves the choice, the second tap on 2 clears it, and tap 1 shows that a
    // cleared choice can be set again.
    QString stored;
  } steps[] = {{1, "1"}, {2, "2"}, {2, "null"}, {1, "1"}};
  for (const Step& s : steps) {
    waitRethrow(p.chooseScript(s.tap));
    settle();
    EXPECT_EQ(storedScript(), s.stored) << "after a tap on " << s.tap;
    // The marks are gathered from all rows, so a stale mark on the earlier script would fail as
    // surely as a missing one.
    QList<qint64> marked;
    for (QWidget* row : p.scriptRows())
      if (row->property("chosen").toBool()) marked << row->property("scriptId").toLongLong();
    EXPECT_EQ(marked, s.stored == "null" ? QList<qint64>{} : QList<qint64>{s.stored.toLongLong()});
  }
}

TEST_F(OverridePageTest, WithoutScriptsTheSectionKeepsItsHeaderAndTheWayToTheScripts) {
  // A loaded but empty list, set before the page is built, so the page starts without scripts and
  // not in a loading state.
  state.scriptsProvider.set(AsyncValue<QList<Script>>::loaded({}));
  OverridePage& p = open();
  waitRethrow(p.chooseMode(OverwriteType::script));
  settle();
  EXPECT_TRUE(p.scriptRows().isEmpty());
  auto* go = p.findChild<QWidget*>(QStringLiteral("overrideGoToScripts"));
  ASSERT_TRUE(go);
  QTest::mouseClick(go, Qt::LeftButton);
  EXPECT_EQ(scriptsOpened, 1);
}

TEST_F(OverridePageTest, AFailedWritePutsTheListBackWithAToast) {
  OverridePage& p = open();
  failWrites = true;
  // waitRethrow would pass on an exception that left the action, so this line also shows that the
  // page handles the failed write itself.
  waitRethrow(p.chooseMode(OverwriteType::script));
  // Both sides must agree on the old mode: the list in memory is put back, and the row was never
  // changed.
  EXPECT_EQ(p.profile()->overwriteType, OverwriteType::standard);
  EXPECT_EQ(storedMode(), QStringLiteral("standard"));
  EXPECT_EQ(toastsSeen, QStringList{"disk full"});
}

TEST_F(OverridePageTest, APreviewOpensReadOnlyUnderTheIdOfABlankLabelAndAFailureOpensNothing) {
  Profile blank = makeProfile(7, QStringLiteral("   "));
  waitRethrow(list->upsertProfileAndPersist(blank));
  // A blank label stays blank only in the list the page reads.
  QList<Profile> profiles = state.profilesProvider.value();
  // The fixture stores a single profile, so the first entry is number 7.
  profiles.front().label = QStringLiteral("   ");
  state.profilesProvider.set(profiles);
  OverridePage& p = open();
  waitRethrow(p.preview());
  ASSERT_EQ(pushed.size(), 1);
  auto* editor = qobject_cast<TextEditorPage*>(pushed.front().data());
  ASSERT_TRUE(editor);
  // Three blanks count as no label, so the id takes the title's place.
  EXPECT_EQ(editor->titleField()->text(), QStringLiteral("7"));
  EXPECT_TRUE(editor->readOnly());
  // Read-only means that there is no save button at all, not a disabled one.
  EXPECT_FALSE(editor->saveButton());
  EXPECT_EQ(editor->editor()->text(), QStringLiteral("mixed-port: 7890\n"));
  // The port only recorded the widget and nobody else took it over, so the case deletes it.
  delete editor;

  previewFails = true;
  waitRethrow(p.preview());
  // Still the entry of the first preview: the failure pushed nothing, and its text went to the
  // toast.
  EXPECT_EQ(pushed.size(), 1);
  EXPECT_EQ(toastsSeen, QStringList{"the core refused the profile"});
}

TEST_F(OverridePageTest, ThePagesGoingAppliesOnce) {
  open();
  waitRethrow(page->chooseMode(OverwriteType::script));
  // Changing the mode stores the profile but does not apply it; that waits for the page to go.
  EXPECT_EQ(applies, 0);
  page.reset();
  EXPECT_EQ(applies, 1);
}

TEST_F(OverridePageTest, TheCardsPreviewAndOverrideEntriesReachTheirPorts) {
  ProfilesPagePorts ports;
  QList<qint64> overrides;
  ports.previewText = [this](qint64 id) -> QCoro::Task<QString> {
    previewed << id;
    co_return QStringLiteral("rules: []\n");
  };
  ports.pushPage = [this](QWidget* w) { pushed.append(w); };
  // Captures a local list by reference; it is declared before the profiles page and so outlives
  // it.
  ports.openOverride = [&](qint64 id) { overrides << id; };
  ports.showToast = [this](QString text) { toastsSeen << text; };
  ProfilesPage profiles(state, ports);
  profiles.runCardAction(7, QStringLiteral("more/override"));
  EXPECT_EQ(overrides, QList<qint64>{7});
  // The action returns no task to wait on, so the case polls until the editor arrives, for two
  // seconds at most.
  profiles.runCardAction(7, QStringLiteral("preview"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !pushed.isEmpty(); }, 2000));
  auto* editor = qobject_cast<TextEditorPage*>(pushed.front().data());
  ASSERT_TRUE(editor);
  // This profile has a label, so the title is the label and not the id.
  EXPECT_EQ(editor->titleField()->text(), QStringLiteral("work"));
  EXPECT_TRUE(editor->readOnly());
  delete editor;
}

}  // namespace
}  // namespace quorvex::test
