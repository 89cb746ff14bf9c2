// The local-rule section of the start failure page and the check of the
// added rules it opens, over a real database.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>

#include "database/app_database.h"
#include "foundation/sqlite/background_connection.h"
#include "foundation/sqlite/sqlite_connection.h"
#include "l10n/localized_message.h"
#include "screens/signin/failure_rule_section.h"
#include "support/failure_rule_ports.h"
#include "screens/signin/local_rules_maintenance_view.h"
#include "support/dialog_probe.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "ui_common/dialogs/dialog_route.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Gives the tests a shown window for dialogs and a seeded database, with helpers that press
// buttons, read dialog texts and wait for the check's view. Dialogs are found through the window,
// so it must outlive them; TearDown closes them first. The tests change the stored rows or the
// current flag behind an open view to see how it reacts.
class LocalRulesScreenTest : public TempHomeTest {
 protected:
  void SetUp() override {
    // The tests compare English texts, so the language is fixed here. A test that loads another
    // catalog puts this one back at its end.
    loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    window->show();
    // The dialog service has to know the window before a test opens a dialog, because the helpers
    // look for routes on this window.
    home_.context().service<DialogHostService>().setWindow(window.get());
    // Rule 1: global and line 5; rule 2: only line 6; rule 3: no link.
    exec({"INSERT INTO profiles (id, label, url, auto_update, auto_update_duration_millis, "
          "selected_map, unfold_set, overwrite_type) VALUES (5, 'a', '', 0, 0, '{}', '[]', "
          "'standard'), (6, 'b', '', 0, 0, '{}', '[]', 'standard')",
          "INSERT INTO rules (id, value) VALUES (1, 'DOMAIN,a.example,DIRECT'), "
          "(2, 'DOMAIN,b.example,DIRECT'), (3, 'DOMAIN,c.example,DIRECT')",
          "INSERT INTO profile_rule_mapping (id, profile_id, rule_id, scene, \"order\") VALUES "
          "('l1', NULL, 1, NULL, 'a0'), ('l2', 5, 1, 'added', 'a1'), ('l3', 6, 2, 'added', NULL)"});
  }
  void TearDown() override {
    // Closing without a value ends an open question without an answer.
    for (DialogRoute* route : DialogRoute::openRoutes(window.get())) route->close(std::nullopt);
    // A closed route may stay listed for a while. Waiting for the list to empty keeps the window
    // from being destroyed under a dialog that is still closing.
    eventually([&] { return DialogRoute::openRoutes(window.get()).isEmpty(); }, 2s);
    window.reset();
  }
  // Waits until the statements have run, so the next line of a test can rely on the rows. The list
  // is copied into the task, which therefore does not depend on the caller's variables; the
  // returned 0 carries no meaning.
  void exec(std::vector<std::string> statements) {
    waitRethrow(db().connection().run([statements](SqliteConnection& c) {
      for (const auto& s : statements) c.execute(QString::fromStdString(s));
      return 0;
    }));
  }
  // The query must give at least one row with an integer in its first column, as COUNT(*) does.
  // Another type makes std::get throw.
  qint64 count(const char* sql) {
    return waitRethrow(db().connection().run([sql](SqliteConnection& c) {
      return std::get<qint64>(c.select(QString::fromUtf8(sql)).front().at(0));
    }));
  }
  AppDatabase& db() { return home_.context().service<AppDatabase>(); }

  DialogRoute* topRoute() { return topDialog(window.get()); }
  int routeCount() { return DialogRoute::openRoutes(window.get()).size(); }
  // Presses the button with `text` on the innermost dialog.
  bool press(const QString& text) {
    // A missing dialog or button gives false instead of a crash. Callers assert the result, so a
    // wrong caption fails at the press and not at a later wait.
    QPushButton* button = dialogButton(window.get(), text);
    if (button) button->click();
    return button != nullptr;
  }
  // Collects labels only, so button captions are not part of the text. Without an open dialog the
  // result is empty.
  QString dialogText() {
    QStringList out;
    if (DialogRoute* route = topRoute())
      for (QLabel* l : route->findChildren<QLabel*>()) out << l->text();
    return out.join(u'\n');
  }

  // Names rule 1 with exactly the text seeded in SetUp. The view marks a rule as the failing one
  // while both id and text still match, so tests break the match by updating the row.
  static LocalRuleFailure failingRuleOf(qint64 profileId) {
    LocalRuleFailure failure;
    failure.profileId = profileId;
    failure.authLabel = QStringLiteral("a1");
    failure.sourceLabel = QStringLiteral("local");
    failure.occurrenceLabel = QStringLiteral("o1");
    failure.savedRuleText = QStringLiteral("DOMAIN,a.example,DIRECT");
    failure.failingRuleId = 1;
    return failure;
  }
  // The second member reads the flag when it is called, not when it is made. A test can therefore
  // let the failure go stale after the view has opened.
  LocalRuleFailureContext failureFor(qint64 profileId) {
    return {failingRuleOf(profileId), [this] { return current; }};
  }
  // Opens the check and waits until its first read is done.
  LocalRulesMaintenanceView* openCheck(qint64 profileId) {
    // The task is not awaited here; the helper waits for the view inside the dialog instead.
    auto opening = showLocalRulesMaintenance(LocalRuleMaintenance(db()), failureFor(profileId), window.get());
    Q_UNUSED(opening);
    LocalRulesMaintenanceView* view = nullptr;
    // The result of the wait is dropped. On a timeout the pointer holds what the last try found,
    // null if there was no dialog, so callers assert it before use.
    eventually([&] {
      DialogRoute* route = topRoute();
      view = route ? route->findChild<LocalRulesMaintenanceView*>() : nullptr;
      return view && view->loaded() && !view->busy();
    });
    return view;
  }
  // Keeps the order in which the view shows the rules.
  static QList<qint64> shownIds(const LocalRulesMaintenanceView* view) {
    QList<qint64> ids;
    for (const auto& rule : view->shownRules()) ids << rule.id;
    return ids;
  }

  // Parent of the dialogs and of the views the tests create. Whatever a test does not delete
  // itself goes with it in TearDown.
  std::unique_ptr<QWidget> window;
  // The answer to whether the page still shows the failure that a view was opened for.
  bool current = true;
  // Captures from the construction of the fixture on, before a test opens anything.
  LogCapture logs;
};

TEST_F(LocalRulesScreenTest, TheCheckReadsOnceWhenFirstShownAndNotBefore) {
  // Built directly in the window and not through the dialog, so the test decides when it is first
  // shown.
  QPointer<LocalRulesMaintenanceView> view =
      new LocalRulesMaintenanceView(LocalRuleMaintenance(db()), failureFor(5), window.get());
  view->hide();
  // Several turns of the event loop give a read that was queued by the constructor the chance to
  // start. Without them the checks below could pass too early.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(view->loaded());
  EXPECT_FALSE(view->busy()) << "no read before the view is shown";
  view->show();
  ASSERT_TRUE(eventually([&] { return view->loaded() && !view->busy(); }));
  EXPECT_FALSE(shownIds(view).isEmpty());
  // Hidden and shown again: the start does not run twice.
  view->hide();
  view->show();
  // A second start would show up after this turn as a busy view or one that is no longer loaded.
  QCoreApplication::processEvents();
  EXPECT_TRUE(view->loaded());
  EXPECT_FALSE(view->busy());
  delete view;
}

TEST_F(LocalRulesScreenTest, TheCheckShowsTheLinesRulesAndDeletesThePickedOnesAfterAsking) {
  LocalRulesMaintenanceView* view = openCheck(5);
  ASSERT_TRUE(view);
  // Rule 2 belongs to another line and rule 3 has no link: not shown.
  EXPECT_EQ(shownIds(view), QList<qint64>({1}));
  EXPECT_TRUE(view->findChild<QLabel*>("localRuleFailingMark"));
  EXPECT_FALSE(view->deleteButton()->isEnabled()) << "nothing picked yet";

  // With rule 1 as the sole rule in the list there is one check box, so the search by name cannot
  // pick a wrong one.
  view->findChild<QCheckBox*>("localRulePick")->setChecked(true);
  ASSERT_TRUE(eventually([&] { return view->selection().contains(1); }));
  ASSERT_TRUE(view->deleteButton()->isEnabled());

  // Cancel first: nothing goes.
  view->deleteButton()->click();
  // Two routes are open now: the check itself and the question on top of it. The helpers for
  // pressing and reading then work on the question.
  ASSERT_TRUE(eventually([&] { return routeCount() == 2; }));
  EXPECT_TRUE(dialogText().contains("Delete the 1 selected rules?"));
  EXPECT_TRUE(dialogText().contains("No. 1\nDOMAIN,a.example,DIRECT\nGlobal rule; This line (added)"))
      << dialogText().toStdString();
  ASSERT_TRUE(press("Cancel"));
  // Cancel closes the question and leaves the check open. The view must also stop being busy, or
  // the second press on delete below could be ignored.
  ASSERT_TRUE(eventually([&] { return routeCount() == 1 && !view->busy(); }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM rules"), 3);

  view->deleteButton()->click();
  ASSERT_TRUE(eventually([&] { return routeCount() == 2; }));
  ASSERT_TRUE(press("Delete"));
  // The status, the loaded list and the idle state are awaited together. Waiting for the status
  // alone could look at the list before it has been read again.
  ASSERT_TRUE(eventually([&] { return view->statusMessage().has_value() && view->loaded() && !view->busy(); }));
  EXPECT_EQ(*view->statusMessage(), maintenanceStatusText(LocalRuleMaintenanceOutcome::deleted));
  EXPECT_TRUE(view->shownRules().isEmpty());
  EXPECT_TRUE(view->findChild<QLabel*>("localRulesEmpty"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM rules WHERE id = 1"), 0);
  // The links l1 and l2 go together with the rule, so no mapping row is left pointing to a missing
  // rule.
  EXPECT_EQ(count("SELECT COUNT(*) FROM profile_rule_mapping WHERE rule_id = 1"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rules"), 2);
  // The fields come from failingRuleOf, and the last one lists the picked ids.
  EXPECT_TRUE(logs.contains(
      "[local-rules] maintenance requested profile=5 auth=a1 source=local occurrence=o1 selected=[1]"));
}

TEST_F(LocalRulesScreenTest, ARuleChangedSinceItWasShownIsKeptAndTheListReadsAgain) {
  LocalRulesMaintenanceView* view = openCheck(5);
  ASSERT_TRUE(view);
  view->setSelected(1, true);
  // Changes the row behind the open view, which still shows and has picked the old text.
  exec({"UPDATE rules SET value = 'DOMAIN,z.example,DIRECT' WHERE id = 1"});
  view->deleteButton()->click();
  ASSERT_TRUE(eventually([&] { return routeCount() == 2; }));
  ASSERT_TRUE(press("Delete"));
  ASSERT_TRUE(eventually([&] { return view->statusMessage().has_value() && view->loaded() && !view->busy(); }));
  // The id still exists but its text is not the one that was shown, so the deletion is refused as
  // a conflict.
  EXPECT_EQ(*view->statusMessage(), maintenanceStatusText(LocalRuleMaintenanceOutcome::conflict));
  ASSERT_EQ(view->shownRules().size(), 1);
  EXPECT_EQ(view->shownRules().front().value, "DOMAIN,z.example,DIRECT");
  // The pick is dropped with the reread. Deleting the changed rule takes a new choice made with
  // the new text in view.
  EXPECT_TRUE(view->selection().isEmpty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM rules"), 3);
}

TEST_F(LocalRulesScreenTest, LinksAreDescribedByLineWithOtherLinesNumberedInOrder) {
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
  // The links differ in id, line and scene; rule id and order are fixed because the texts below do
  // not depend on them.
  const auto link = [](const char* id, std::optional<qint64> profile, std::optional<QString> scene) {
    return LocalRuleLinkSnapshot{QString::fromLatin1(id), profile, 1, scene, std::nullopt};
  };
  // Link ids decide the order, not the order read.
  const QList<LocalRuleLinkSnapshot> globalAndDisabled{link("l2", 5, QStringLiteral("disabled")),
                                                       link("l1", std::nullopt, std::nullopt)};
  // The link l1 comes first in the text although l2 is first in the list.
  EXPECT_EQ(localRuleLinksText(globalAndDisabled, 5, {}), "全局规则；当前线路（停用）");
  const QList<LocalRuleSnapshot> rules{{1, "DOMAIN,a,DIRECT", {link("a", 9, QStringLiteral("added"))}},
                                       {2, "DOMAIN,b,DIRECT", {link("b", 4, std::nullopt), link("c", 5, {})}}};
  const QList<qint64> others = otherLinesOf(rules, 5);
  EXPECT_EQ(others, (QList<qint64>{4, 9}));
  EXPECT_EQ(localRuleLinksText(rules[0].links, 5, others), "其它线路 2（附加）");
  // A missing scene is written out as not set, for another line as well as for the current one.
  EXPECT_EQ(localRuleLinksText(rules[1].links, 5, others), "其它线路 1（未设定）；当前线路（未设定）");
  EXPECT_EQ(localRuleLinksText({}, 5, others), "没有关联记录");
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
}

TEST_F(LocalRulesScreenTest, ARuleEditedSinceTheFailureIsNotMarkedAndTheNoteSaysSo) {
  QStringList texts;
  // Collects the notes in a fixed order and skips those that are not there. Comparing the whole
  // list thus also proves that the other notes are absent.
  const auto headerTexts = [&](LocalRulesMaintenanceView* view) {
    texts.clear();
    for (const char* name : {"localRulesIntro", "localRulesRuleChanged", "localRulesSavedAtFailure",
                             "localRulesSentThisTime", "localRulesPageChanged"})
      if (auto* label = view->findChild<QLabel*>(name)) texts << label->text();
    return texts;
  };
  LocalRulesMaintenanceView* view = openCheck(5);
  ASSERT_TRUE(view);
  EXPECT_EQ(headerTexts(view),
            (QStringList{"Look at the texts first, then choose the rules to delete yourself. Nothing is chosen for you.",
                         "Saved text when it failed: DOMAIN,a.example,DIRECT"}));
  press("Close");
  // The first dialog has to be gone before the check is opened again, or openCheck could return
  // the old view.
  ASSERT_TRUE(eventually([&] { return routeCount() == 0; }));

  exec({"UPDATE rules SET value = 'DOMAIN,z.example,DIRECT' WHERE id = 1"});
  view = openCheck(5);
  ASSERT_TRUE(view);
  // Rule 1 is still listed under its id, but its text is no longer the one that failed, so it must
  // not carry the mark.
  EXPECT_FALSE(view->findChild<QLabel*>("localRuleFailingMark")) << "same id, other text";
  EXPECT_TRUE(headerTexts(view).contains("The rule that failed no longer exists or has changed; no record with the "
                                         "same text was looked for in its place."));
  // Another account or line now: the page says only that.
  current = false;
  // The flag is a plain variable and notifies nobody. Changing the selection makes the view ask
  // again and rebuild its header.
  view->setSelected(1, true);
  EXPECT_EQ(headerTexts(view), QStringList{"The page's state has changed; please go back to the current page and "
                                           "check what happened."});
  EXPECT_FALSE(view->deleteButton()->isVisible());
}

TEST_F(LocalRulesScreenTest, TheCheckCopiesTheSavedTextAndIgnoresAFailureThatMovedOn) {
  LocalRulesMaintenanceView* view = openCheck(5);
  ASSERT_TRUE(view);
  view->findChild<QPushButton*>("localRuleCopy")->click();
  // The clipboard gets the rule text alone, without the number or the links.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "DOMAIN,a.example,DIRECT");
  EXPECT_EQ(view->statusMessage(), std::optional<QString>("Saved text copied."));

  // The page shows another failure now: the view does nothing more.
  current = false;
  view->setSelected(1, true);
  view->deleteButton()->click();
  // There is no event to wait for when nothing should happen. The pause gives an unwanted question
  // time to appear before the routes are counted.
  spinFor(100ms);
  EXPECT_EQ(routeCount(), 1) << "no confirmation for a failure that is gone";
  // Called while the failure is stale, the reload has to finish without clearing the loaded state.
  auto reading = LocalRulesMaintenanceView::reload(view);
  waitRethrow(std::move(reading));
  EXPECT_TRUE(view->loaded()) << "a stale reload leaves the list as it was";
}

// Adds the section of the failure page on top of the seeded window and database. The section
// reaches the app through ports, and here their answers come from the members below, so a test
// changes a member to move the failure, the line or the outcome of a save. A section that is not
// deleted by its test goes with the window.
class FailureSectionTest : public LocalRulesScreenTest {
 protected:
  // The generation tells one failure from the next. The ports call an entry current while its
  // number equals failureGeneration, so the default 1 starts out current.
  static LocalRuleFailureEntry entry(quint64 generation = 1) {
    LocalRuleFailureEntry e;
    e.generation = generation;
    e.failure = failingRuleOf(5);
    e.fullError = QStringLiteral("rules[0] [DOMAIN,a.example,DIRECT] error: bad target");
    return e;
  }
  FailureRuleSectionPorts ports() {
    // Starts from the standalone ports and replaces the answers that these tests steer. The
    // lambdas read the members when they are called, so changes made after the section was built
    // still count.
    FailureRuleSectionPorts p = standaloneFailureRulePorts();
    p.isCurrentEntry = [this](const LocalRuleFailureEntry& e) { return e.generation == failureGeneration; };
    p.failureStillValid = [this] { return failureValid; };
    p.currentProfileId = [this] { return currentProfile; };
    // Counts the call, runs the hook and only then asks whether the failure is current. In that
    // order a failure that moves on during the pause turns the result into false, even if saving
    // would have worked.
    p.pauseCustomRules = [this](std::function<bool()> isCurrent) -> QCoro::Task<bool> {
      ++pauses;
      if (duringPause) duringPause();
      co_return isCurrent() && pauseSaves;
    };
    p.openSupport = [this]() -> QCoro::Task<bool> { co_return supportOpens; };
    return p;
  }
  // Shows a section for the default entry, which belongs to profile 5 and generation 1.
  FailureRuleSection* makeSection(FailureRuleSectionPorts p) {
    auto* section = new FailureRuleSection(entry(), std::move(p), window.get());
    section->show();
    return section;
  }

  quint64 failureGeneration = 1;
  bool failureValid = true;
  // Matches the profile of the default entry. Another value means that the user has switched
  // lines.
  std::optional<qint64> currentProfile = 5;
  bool pauseSaves = true;
  // False by default, so opening support fails unless a test says otherwise.
  bool supportOpens = false;
  int pauses = 0;
  // May be empty; the pause port checks it before the call.
  std::function<void()> duringPause;
};

TEST_F(FailureSectionTest, PausingAllCustomRulesAsksAndSaysWhatHappened) {
  struct Case {
    const char* name;
    const char* answer;  // the button pressed in the question, or null: no question
    bool saves;
    bool moveOnDuringPause;
    quint64 generationBefore;
    int pauses;
    const char* status;
  };
  const Case cases[] = {
      {"saved", "Pause", true, false, 1, 1, "Paused. Please close the app and open it again."},
      {"not saved", "Pause", false, false, 1, 1,
       "The pause could not be confirmed as saved; please try again or contact support."},
      {"cancelled", "Cancel", true, false, 1, 0, ""},
      {"stale before", nullptr, true, false, 2, 0,
       "The failure has changed; please go back to the current page and try again."},
      // The failure moved on while the pause ran: nothing is said.
      {"moved on", "Pause", true, true, 1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the stale case this is 2 while the section's entry has generation 1, so the run has to
    // stop before it asks or pauses.
    failureGeneration = c.generationBefore;
    pauseSaves = c.saves;
    pauses = 0;
    // Runs inside the pause port. The generation becomes 9 there, so the entry that was current at
    // the question is stale when the pause returns.
    duringPause = c.moveOnDuringPause ? std::function<void()>([this] { failureGeneration = 9; }) : nullptr;
    FailureRuleSection* section = makeSection(ports());
    // The task is kept and awaited after the answer. Waiting for it here would block, because it
    // cannot finish while the question is open.
    auto running = FailureRuleSection::runMaintenance(section, true);
    if (c.answer) {
      ASSERT_TRUE(eventually([&] { return routeCount() == 1; }));
      EXPECT_TRUE(dialogText().contains("Pause all custom rules?"));
      EXPECT_TRUE(section->busy());
      // A second press while the first runs does nothing.
      auto second = FailureRuleSection::runMaintenance(section, true);
      waitRethrow(std::move(second));
      EXPECT_EQ(routeCount(), 1);
      ASSERT_TRUE(press(QString::fromUtf8(c.answer)));
    }
    waitRethrow(std::move(running));
    EXPECT_EQ(pauses, c.pauses);
    // An empty expected text covers both a cancelled question and a failure that moved on: neither
    // may leave a message.
    EXPECT_EQ(section->statusText(), QString::fromUtf8(c.status));
    EXPECT_FALSE(section->busy());
    delete section;
  }
}

TEST_F(FailureSectionTest, TheCheckOpensForThisFailureAndFollowsIt) {
  std::optional<LocalRuleFailureContext> opened;
  FailureRuleSectionPorts p = ports();
  // Records the failure it is given and returns at once, so the run ends without opening a dialog.
  // The variable lives in the test and is checked after the run.
  p.openMaintenance = [&opened](LocalRuleFailureContext failure, QPointer<QWidget>) -> QCoro::Task<> {
    opened = failure;
    co_return;
  };
  FailureRuleSection* section = makeSection(p);
  // The second argument chooses the action: false opens the check, true in the test above pauses
  // the custom rules.
  waitRethrow(FailureRuleSection::runMaintenance(section, false));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->failure, failingRuleOf(5));
  // The context stays usable after the run and asks for the present state on each call.
  EXPECT_TRUE(opened->isCurrent());
  // Another line, or the page showing another failure, ends its currency.
  currentProfile = 6;
  EXPECT_FALSE(opened->isCurrent());
  // The line is set back first, so the next check depends on the new entry alone.
  currentProfile = 5;
  section->setEntry(entry(2));
  EXPECT_FALSE(opened->isCurrent());
  delete section;
}

TEST_F(FailureSectionTest, SupportAndTheFullErrorReportWhatTheyCouldNotDo) {
  FailureRuleSection* section = makeSection(ports());
  // The port answers false here, so the section has to point to another way and stop being busy.
  waitRethrow(FailureRuleSection::openSupport(section));
  EXPECT_EQ(section->statusText(), "Customer service could not be opened; please click \"Go to website\" to reach us.");
  EXPECT_FALSE(section->busy());

  auto showing = FailureRuleSection::showFullError(section);
  ASSERT_TRUE(eventually([&] { return routeCount() == 1; }));
  EXPECT_TRUE(dialogText().contains("Full configuration error"));
  ASSERT_TRUE(press("Copy"));
  // The clipboard receives the full error as stored in the entry, without the title of the dialog.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), entry().fullError);
  auto* status = topRoute()->findChild<QLabel*>("fullErrorStatus");
  EXPECT_EQ(status->text(), "Full error copied");
  // The marker replaces the copied text. Without it a refused second copy would look the same as a
  // successful one.
  QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
  // The line changes while the dialog is open. The copy has to check again at the press and report
  // the refusal in the dialog's own status.
  currentProfile = 6;
  ASSERT_TRUE(press("Copy"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "untouched");
  EXPECT_EQ(status->text(), "The account or line has changed; please go back to the current page to see the error.");
  ASSERT_TRUE(press("Close"));
  // Closing the dialog lets the task finish, so it is awaited before the section is deleted.
  waitRethrow(std::move(showing));
  delete section;
}


// Turns a raw core message into the error type that the section works with. A message that is not
// recognised gives a default error, which then shows up as an unexpected list of actions.
CoreConfigError refusedBy(const std::string& message) {
  auto rejected = translateCoreConfigError(message, 3, nullptr, 5);
  return rejected ? rejected->error() : CoreConfigError{};
}

// The panel's actions follow the refused configuration.
TEST_F(FailureSectionTest, TheActionsShownFollowTheRefusedConfiguration) {
  // The rule errors below are copies of this one with few changes, so a different list of actions
  // comes from the origin or its kind and not from the message.
  CoreConfigError legacy;
  legacy.message = "rules[0] [DOMAIN,a.example,Office] error: proxy [Office] not found";
  legacy.source = RuleFailureOrigin::local;
  legacy.originKind = LocalRuleFailureKind::legacyDb;
  legacy.originId = 1;
  legacy.profileId = 5;
  CoreConfigError normal = legacy;
  normal.originKind = LocalRuleFailureKind::normal;
  // The stored id is cleared along with the change of kind; the generated error copies this state.
  normal.originId.reset();
  CoreConfigError generated = normal;
  generated.originKind = LocalRuleFailureKind::generated;
  CoreConfigError base = legacy;
  base.source = RuleFailureOrigin::base;
  base.originKind.reset();
  struct Case {
    const char* name;
    CoreConfigError error;
    bool overrideDns;
    bool authActive;
    QStringList shown;
  };
  const QString full = "View the full error";
  const QString support = "Contact support";
  // The offered repair depends on the error and on the settings. The value lan is held by
  // router.test, so that entry can be deleted; an address that no entry holds leaves support and
  // the full error. In the same way a DNS error offers the switch while the override is on, and a
  // custom rule offers the pause while sign-in is active.
  const Case cases[] = {
      {"hosts lan", refusedBy("lan is not a valid value"), false, true,
       {"Delete the refused Hosts entries", support, full}},
      {"dns with the override on", refusedBy("DNS NameServer[0] format error: x"), true, true,
       {"Turn off \"Override DNS\"", support, full}},
      {"dns with the override already off", refusedBy("DNS NameServer[0] format error: x"), false, true,
       {support, full}},
      {"hosts value no entry holds", refusedBy("198.51.100.1 is not a valid value"), true, true, {support, full}},
      {"a stored added rule", legacy, false, true, {"Check this device's added rules", full}},
      {"a custom rule", normal, false, true, {"Pause all custom rules", full}},
      {"a custom rule, sign-in no longer active", normal, false, false, {support, full}},
      {"a generated rule", generated, false, true, {support, full}},
      {"the line's own configuration", base, false, true, {support, full}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ports refer to the case by reference, which works because the section is deleted before
    // the loop moves on.
    FailureRuleSectionPorts p = ports();
    ClashConfig overrides;
    overrides.hosts.insert("router.test", "lan");
    p.coreOverrides = [overrides] { return overrides; };
    p.overrideDns = [&c] { return c.overrideDns; };
    p.authActive = [&c](int64_t) { return c.authActive; };
    auto* section = new FailureRuleSection(failureEntryOf(c.error, 1, "headline"), std::move(p), window.get());
    EXPECT_EQ(section->shownActions(), c.shown);
    delete section;
  }
}

// The hosts repair: asked, re-checked against the settings, written, saved;
// a failed save is offered again as a save only.
TEST_F(FailureSectionTest, TheHostsRepairConfirmsWritesAndSavesOrOffersTheSaveAgain) {
  // Two entries, one of which holds the refused value. The repair must take router.test out and
  // leave a.test alone.
  ClashConfig settings;
  settings.hosts.insert("a.test", "192.0.2.1");
  settings.hosts.insert("router.test", "lan");
  std::vector<ClashConfig> written;
  // Saving fails at first; the test switches it on for the last run.
  bool saves = false;
  int saveCalls = 0;
  std::function<void()> changed;
  FailureRuleSectionPorts p = ports();
  p.coreOverrides = [&settings] { return settings; };
  p.setCoreOverrides = [&](ClashConfig next) {
    written.push_back(next);
    // The settings are replaced before the listener is told, so a listener that reads them at once
    // sees the new state. The listener thus hears of the section's own write while the repair is
    // still running.
    settings = next;
    if (changed) changed();
  };
  p.saveSettings = [&]() -> QCoro::Task<bool> {
    ++saveCalls;
    co_return saves;
  };
  p.watchDnsSettings = [&changed](std::function<void()> f) {
    // Keeps the section's callback so that the setter above can call it. The returned handle is
    // empty, as there is nothing to unsubscribe here.
    changed = f;
    return std::shared_ptr<void>();
  };
  const LocalRuleFailureEntry e = failureEntryOf(refusedBy("lan is not a valid value"), 1, "headline");
  // The full error is the headline, a blank line and the core's message.
  EXPECT_EQ(e.fullError, "headline\n\nlan is not a valid value");
  auto* section = new FailureRuleSection(e, std::move(p), window.get());
  section->show();

  // Cancelled: nothing changes.
  auto cancelled = FailureRuleSection::repairDns(section);
  ASSERT_TRUE(eventually([&] { return routeCount() == 1; }));
  EXPECT_TRUE(dialogText().contains("router.test → lan"));
  EXPECT_TRUE(dialogText().contains("The value lan stands for this machine's LAN address"));
  // The question lists the entries that would be deleted; a.test has another value and must not
  // appear.
  EXPECT_FALSE(dialogText().contains("a.test"));
  ASSERT_TRUE(press("Cancel"));
  waitRethrow(std::move(cancelled));
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(saveCalls, 0);

  // The entry changed while the question was open: refused, nothing written.
  auto moved = FailureRuleSection::repairDns(section);
  ASSERT_TRUE(eventually([&] { return routeCount() == 1; }));
  // The name is the same but the value is no longer the refused one. Deleting it on the strength
  // of the old question would remove a setting that was not asked about.
  settings.hosts.insert("router.test", "192.0.2.7");
  ASSERT_TRUE(press("Delete"));
  waitRethrow(std::move(moved));
  EXPECT_EQ(section->statusText(), "The settings have changed; please check again before acting.");
  EXPECT_TRUE(written.empty());
  // Puts the refused value back, so the next run starts from the same state as the first.
  settings.hosts.insert("router.test", "lan");

  // Confirmed, the save fails: the change stays pending.
  auto repairing = FailureRuleSection::repairDns(section);
  ASSERT_TRUE(eventually([&] { return routeCount() == 1; }));
  ASSERT_TRUE(press("Delete"));
  waitRethrow(std::move(repairing));
  ASSERT_EQ(written.size(), 1u);
  // The written settings still hold a.test, so the repair removes one entry and does not empty the
  // table.
  EXPECT_EQ(written.back().hosts.keys(), QStringList{"a.test"});
  EXPECT_EQ(saveCalls, 1);
  EXPECT_TRUE(section->statusText().contains("Save once more")) << section->statusText().toStdString();
  // The entry is already gone from the settings and only the save is missing. The section has to
  // remember this itself, because the settings no longer show anything to repair.
  EXPECT_TRUE(section->pendingRepair());
  EXPECT_EQ(section->shownActions().value(0), "Save once more") << "offered although nothing is left to compute";

  // Saved again without asking.
  saves = true;
  // Awaited directly, which works since a pending save asks no question.
  waitRethrow(FailureRuleSection::repairDns(section));
  EXPECT_EQ(routeCount(), 0);
  EXPECT_EQ(saveCalls, 2);
  // The second run saves again but does not write the settings again: one write, two saves.
  EXPECT_EQ(written.size(), 1u);
  EXPECT_EQ(section->statusText(),
            "Deleted and saved. Please close the app and open it again by hand. If the core refuses another "
            "setting, this page will appear again.");
  EXPECT_FALSE(section->pendingRepair());
  EXPECT_FALSE(section->shownActions().contains("Delete the refused Hosts entries")) << "nothing left to repair";
  delete section;
}

TEST_F(FailureSectionTest, TheDnsRepairTurnsTheOverrideOffAndAStaleFailureChangesNothing) {
  bool overrideDns = true;
  int saves = 0;
  FailureRuleSectionPorts p = ports();
  p.overrideDns = [&overrideDns] { return overrideDns; };
  p.setOverrideDns = [&overrideDns](bool on) { overrideDns = on; };
  p.saveSettings = [&saves]() -> QCoro::Task<bool> {
    ++saves;
    co_return true;
  };
  auto* section = new FailureRuleSection(failureEntryOf(refusedBy("DNS NameServer[0] format error: x"), 1, "h"),
                                         std::move(p), window.get());
  section->show();
  // Another start since: refused at once.
  failureGeneration = 2;
  waitRethrow(FailureRuleSection::repairDns(section));
  EXPECT_EQ(routeCount(), 0);
  EXPECT_EQ(section->statusText(), "The failure has changed; please go back to the current page and try again.");
  // The failure moves on while the question is open: nothing changes.
  failureGeneration = 1;
  auto leaving = FailureRuleSection::repairDns(section);
  ASSERT_TRUE(eventually([&] { return routeCount() == 1; }));
  EXPECT_TRUE(dialogText().contains("Turn off \"Override DNS\"?"));
  // Moves the failure on between the question and the answer. The press still confirms, so the
  // section has to check once more after the answer and before it touches the setting.
  failureGeneration = 3;
  ASSERT_TRUE(press("Turn off"));
  waitRethrow(std::move(leaving));
  EXPECT_TRUE(overrideDns);
  EXPECT_EQ(saves, 0);
  // Makes the entry current again, so the same section can now go through with the repair.
  failureGeneration = 1;
  auto repairing = FailureRuleSection::repairDns(section);
  ASSERT_TRUE(eventually([&] { return routeCount() == 1; }));
  ASSERT_TRUE(press("Turn off"));
  waitRethrow(std::move(repairing));
  EXPECT_FALSE(overrideDns);
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(section->statusText().startsWith("\"Override DNS\" turned off and saved."));
  delete section;

  // The page goes while the question is open: nothing changes.
  overrideDns = true;
  // The first set of ports was moved into the deleted section, so the second section needs its
  // own.
  FailureRuleSectionPorts again = ports();
  again.overrideDns = [&overrideDns] { return overrideDns; };
  again.setOverrideDns = [&overrideDns](bool on) { overrideDns = on; };
  again.saveSettings = [&saves]() -> QCoro::Task<bool> {
    ++saves;
    co_return true;
  };
  section = new FailureRuleSection(failureEntryOf(refusedBy("DNS NameServer[0] format error: x"), 1, "h"),
                                   std::move(again), window.get());
  section->show();
  auto orphaned = FailureRuleSection::repairDns(section);
  ASSERT_TRUE(eventually([&] { return routeCount() == 1; }));
  // Deletes the section while its repair waits for the answer. The task must notice this when it
  // resumes and must not use the section again.
  delete section;
  // The question may have gone with the section, so the button is pressed if it is still there.
  // Either way the task below has to finish.
  if (QPushButton* button = dialogButton(window.get(), "Turn off")) button->click();
  waitRethrow(std::move(orphaned));
  EXPECT_TRUE(overrideDns);
  // The count is still 1 from the confirmed repair above.
  EXPECT_EQ(saves, 1) << "no second save";
}

// A repair that finds nothing left to change (the override was turned off
// elsewhere since the failure) says the failure moved on; it never passes in
// silence.
TEST_F(FailureSectionTest, ADnsRepairWithNothingLeftToChangeSaysTheFailureMovedOn) {
  FailureRuleSectionPorts p = ports();
  p.overrideDns = [] { return false; };
  // Makes the test fail if the section writes the setting although it is already off.
  p.setOverrideDns = [](bool) { ADD_FAILURE() << "nothing to turn off"; };
  auto* section = new FailureRuleSection(failureEntryOf(refusedBy("DNS NameServer[0] format error: x"), 1, "h"),
                                         std::move(p), window.get());
  section->show();
  // No question is expected, so the task is awaited without answering anything.
  waitRethrow(FailureRuleSection::repairDns(section));
  EXPECT_EQ(routeCount(), 0);
  EXPECT_EQ(section->statusText(), "The failure has changed; please go back to the current page and try again.");
  delete section;
}

}  // namespace
}  // namespace quorvex::test
