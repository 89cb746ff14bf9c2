// The page frame's search, back, keywords and floating action; list rows
// and their actions; pop-up menus with a disabled leaf and a sub-menu.
#include <QLabel>
#include <stdexcept>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include "kit_fixture.h"
#include "support/eventually.h"
#include "support/wait.h"
#include "ui_common/page/view_start.h"
#include "ui_common/page/partwise_build.h"
#include "ui_common/dialogs/input_dialog.h"
#include "ui_common/page/list_editor_page.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/page/popup_menu.h"
#include "ui_common/page/sheets.h"
#include "ui_common/page/overlay_route.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/rows/selectable_row.h"
#include "ui_common/theme/theme.h"
#include "ui_common/widgets/chips.h"

namespace quorvex {
namespace {

// The fixture for the page, row, menu and sheet cases. What it makes hangs on the window from
// KitTest, and TearDown deletes that window while `queries` still exists, so a page callback
// writing to `queries` during teardown finds it alive.
class PageTest : public test::KitTest {
 protected:
  // The window owns the page, so a case keeps the raw pointer and does not delete it. Each search
  // text the page reports is appended to `queries`; a case that wants no search has to take the
  // options away again.
  PageScaffold* makePage(QWidget* body = nullptr) {
    auto* page = new PageScaffold("Logs", body, window.get());
    page->resize(window->size());
    page->show();
    page->setSearchOptions(PageSearchOptions{[this](const QString& q) { queries << q; }});
    return page;
  }
  QStringList queries;
};

// The return value tells who used up the back: true means the page spent it on ending the search,
// false means the page had nothing to close and emitted backRequested instead.
TEST_F(PageTest, BackWhileSearchingEndsSearchAndASecondBackLeaves) {
  auto* page = makePage();
  int leaves = 0;
  QObject::connect(page, &PageScaffold::backRequested, [&] { ++leaves; });
  EXPECT_TRUE(page->searchButton()->isVisibleTo(page));
  click(page->searchButton());
  EXPECT_TRUE(page->isSearching());
  QTest::keyClicks(page->searchField(), "hk");
  // Each key reports the whole text so far, not the added letter, so two keys give two queries.
  EXPECT_EQ(queries, QStringList({"h", "hk"}));
  EXPECT_TRUE(page->handleBack());
  EXPECT_FALSE(page->isSearching());
  // Ending the search reports an empty text last, which tells the owner to show everything again.
  EXPECT_EQ(queries.last(), "");
  EXPECT_EQ(leaves, 0);
  EXPECT_FALSE(page->handleBack());
  EXPECT_EQ(leaves, 1);
}

// The clear button works in two steps: with text in the field it empties the field and stays in
// search, and on an empty field it ends the search.
TEST_F(PageTest, ClearKeepsSearchUntilTheFieldIsEmpty) {
  auto* page = makePage();
  page->startSearch();
  QTest::keyClicks(page->searchField(), "jp");
  click(page->clearButton());
  EXPECT_TRUE(page->isSearching());
  EXPECT_EQ(page->searchField()->text(), "");
  EXPECT_EQ(queries.last(), "");
  click(page->clearButton());
  EXPECT_FALSE(page->isSearching());
}

TEST_F(PageTest, SearchButtonNeedsOptionsAndTheSwitch) {
  auto* page = makePage();
  page->setSearchEnabled(false);
  EXPECT_FALSE(page->searchButton()->isVisibleTo(page));
  // The switch goes back on before the options are removed, so the next check can fail for one
  // reason alone: missing options.
  page->setSearchEnabled(true);
  page->setSearchOptions(std::nullopt);
  EXPECT_FALSE(page->searchButton()->isVisibleTo(page));
  // Starting a search from code obeys the same condition as the button; without options the call
  // changes nothing.
  page->startSearch();
  EXPECT_FALSE(page->isSearching());
}

TEST_F(PageTest, FocusReturnsAfterSearchToTheNodeThatHadIt) {
  auto* body = new QLineEdit;
  auto* page = makePage(body);
  // Qt gives keyboard focus to a widget in the active window, so the window is activated before
  // the body asks for focus; otherwise there would be no focus to return to.
  window->activateWindow();
  body->setFocus();
  page->startSearch();
  page->endSearch();
  settle();
  EXPECT_TRUE(body->hasFocus() || QApplication::focusWidget() == body);
}

TEST_F(PageTest, FloatingActionHidesOnScrollDownAndShowsOnScrollUp) {
  auto* scroll = new QScrollArea;
  auto* tall = new QWidget;
  // Far taller than the 600 pixel window, so the scroll bar has a range. With a short body the bar
  // would clamp 200 and 100 to the same value and no direction could be seen.
  tall->setMinimumHeight(3000);
  scroll->setWidget(tall);
  auto* page = makePage(scroll);
  page->setFloatingAction(new QPushButton("+"));
  page->watchScrolling(scroll);
  // The layout has to run first, because the scroll bar gets its range from it.
  settle();
  scroll->verticalScrollBar()->setValue(200);
  EXPECT_FALSE(page->floatingActionVisible());
  // The direction decides, not the position: going from 200 to 100 shows the action again although
  // the view is still away from the top.
  scroll->verticalScrollBar()->setValue(100);
  EXPECT_TRUE(page->floatingActionVisible());
}

// A restyled action that grows after it was placed keeps its corner inside
// the page instead of running past the window edge.
TEST_F(PageTest, FloatingActionThatGrowsKeepsItsCorner) {
  auto* page = makePage();
  page->resize(400, 300);
  auto* action = new QPushButton("+");
  action->setFixedSize(56, 36);
  page->setFloatingAction(action);
  settle();
  // The corner is the fixed point: when the height goes from 36 to 56, the top edge has to rise by
  // 20 while bottomRight stays the same.
  const QPoint corner = action->geometry().bottomRight();
  EXPECT_TRUE(page->rect().contains(action->geometry()));
  action->setFixedSize(56, 56);
  settle();
  EXPECT_EQ(action->geometry().bottomRight(), corner);
  EXPECT_TRUE(page->rect().contains(action->geometry()));
}

TEST_F(PageTest, KeywordChipsDeleteAndReport) {
  auto* page = makePage();
  QList<QStringList> reported;
  page->setOnKeywordsChanged([&](const QStringList& k) { reported << k; });
  page->setKeywords({"google", "github"});
  // Lets the page finish its chips before they are looked up as child widgets.
  settle();
  auto chips = page->findChildren<Chip*>();
  ASSERT_EQ(chips.size(), 2);
  click(chips[0]);
  settle();
  EXPECT_EQ(page->keywords(), QStringList({"github"}));
  // The callback receives the keywords that remain, not the one removed.
  EXPECT_EQ(reported.last(), QStringList({"github"}));
}

TEST_F(PageTest, BackGuardClosesSearchFirstThenAsks) {
  auto* page = makePage();
  int asked = 0, left = 0;
  bool answer = false;
  // The guard hands out a reply function instead of waiting for a return value, so a real page can
  // answer later from a dialog. Here the answer comes at once, and `answer` is read anew at each
  // question.
  BackNavigationGuard guard(page, [&](std::function<void(bool)> reply) {
    ++asked;
    reply(answer);
  });
  QObject::connect(&guard, &BackNavigationGuard::leave, [&] { ++left; });
  page->startSearch();
  guard.handleBack();
  // The first back is spent on closing the search, so the question is not asked yet.
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(page->isSearching());
  guard.handleBack();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(left, 0);
  answer = true;
  // This back goes to the page, not to the guard, and still ends in the guard's leave signal: the
  // guard has to hear the page's own back as well.
  page->handleBack();
  EXPECT_EQ(left, 1);
}

TEST_F(PageTest, SwitchRowWithoutCallbackIgnoresTapsAndNeverFlipsItself) {
  // With no callback there is nobody to store a new value, so taps on the row and on the switch
  // itself both have to leave it on.
  ListItem silent({.title = "Allow LAN"}, SwitchToggle{true, nullptr}, window.get());
  click(&silent);
  click(silent.switchControl());
  EXPECT_TRUE(silent.switchControl()->isChecked());

  QList<bool> changes;
  ListItem row({.title = "Allow LAN"}, SwitchToggle{false, [&](bool v) { changes << v; }}, window.get());
  click(&row);
  click(row.switchControl());
  // Both taps report true because each one reports the opposite of the stored value, and that is
  // still false after the first tap.
  EXPECT_EQ(changes, QList<bool>({true, true}));
  EXPECT_FALSE(row.switchControl()->isChecked());  // shows the stored value until rebuilt
  // Plays the owner that has stored the new value. From here the row shows true, so the next tap
  // reports false.
  row.setAction(SwitchToggle{true, [&](bool v) { changes << v; }});
  EXPECT_TRUE(row.switchControl()->isChecked());
  click(&row);
  EXPECT_EQ(changes.last(), false);
}

// The owner stores the value and rebuilds the row from inside the handler,
// as the settings rows do.
TEST_F(PageTest, ASwitchRowRebuiltByItsOwnHandlerSurvivesTheTap) {
  ListItem row({.title = "Allow LAN"}, SwitchToggle{}, window.get());
  bool stored = false;
  std::function<void()> rebuild = [&] {
    // Captured by value, so this string lives inside the handler. The handler reads it after
    // rebuild() has replaced the action, which works only if the row keeps the running handler
    // alive until it returns.
    const QString owner = QStringLiteral("a capture that dies with the old action");
    row.setAction(SwitchToggle{stored, [&, owner](bool v) {
                                 stored = v;
                                 rebuild();
                                 EXPECT_FALSE(owner.isEmpty());
                               }});
  };
  rebuild();
  click(&row);
  EXPECT_TRUE(stored);
  click(row.switchControl());
  // Widgets given to deleteLater wait for a deferred delete event. Sending those events here
  // removes replaced switches, so the count below sees the live one alone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Two taps, one on the row and one on the switch, took the value from false to true and back,
  // each through a freshly built action.
  EXPECT_FALSE(stored);
  EXPECT_FALSE(row.switchControl()->isChecked());
  EXPECT_EQ(row.findChildren<SwitchControl*>().size(), 1);
}

TEST_F(PageTest, TextInputRowPassesTheResultOrNone) {
  QList<std::optional<QString>> results;
  ListItem row({.title = "Test url"},
               TextInputEditor{"Test url", "https://a", std::nullopt, [&](auto v) { results << v; }, {}, {}},
               window.get());
  click(&row);
  auto* dialog = topRoute()->findChild<InputDialogView*>();
  ASSERT_NE(dialog, nullptr);
  dialog->field()->setText("https://b");
  click(dialog->submitButton());
  settle();  // the dialog's answer arrives through the event loop
  click(&row);
  // The point (2, 2) lies in the route's corner, outside the dialog card, so this click dismisses
  // the dialog without an answer.
  QTest::mouseClick(topRoute(), Qt::LeftButton, {}, QPoint(2, 2));
  settle();
  // A dismissal still calls the handler, with no value, so the owner can tell it from a submitted
  // text.
  EXPECT_EQ(results, (QList<std::optional<QString>>{QString("https://b"), std::nullopt}));
}

TEST_F(PageTest, OptionRowOpensTheDialogAndPassesTheChoice) {
  // The starting value matches neither expected outcome, so a handler that did not run cannot pass
  // for a choice or a dismissal.
  std::optional<QVariant> chosen = QVariant("untouched");
  ListItem row({.title = "Mode"},
               OptionChoiceEditor{"Mode", {QString("rule"), QString("global")}, QString("rule"),
                                  [](const QVariant& v) { return localizedMessage(v.toString()); },
                                  [&](std::optional<QVariant> v) { chosen = v; }},
               window.get());
  click(&row);
  const auto rows = topRoute()->findChildren<ListItem*>("optionRow");
  ASSERT_EQ(rows.size(), 2);
  // The row shows the text the label function made from the value, while the handler below
  // receives the value itself: "Global" on screen, "global" in the answer.
  EXPECT_EQ(rows[1]->titleLabel()->text(), "Global");
  click(rows[1]);
  settle();
  EXPECT_EQ(chosen, std::optional<QVariant>(QString("global")));
  click(&row);
  QTest::mouseClick(topRoute(), Qt::LeftButton, {}, QPoint(2, 2));
  settle();
  EXPECT_EQ(chosen, std::nullopt);
}

TEST_F(PageTest, OpenPageRowHandsThePageResultOn) {
  QVariant got;
  // The first function opens the page and receives `done`; whatever the page passes to `done`
  // reaches the second function. Here it answers at once, without a page.
  ListItem row({.title = "Hosts"},
               OpenPageAction{[](std::function<void(QVariant)> done) { done(QStringList{"a"}); },
                              [&](QVariant v) { got = v; }},
               window.get());
  click(&row);
  EXPECT_EQ(got.toStringList(), QStringList({"a"}));
}

TEST_F(PageTest, PopupMenuDisabledLeafAndSubMenu) {
  int copied = 0, closedFirst = 0;
  auto* anchor = new QPushButton("more", window.get());
  anchor->move(100, 100);
  anchor->show();
  // The pointer is guarded because a closed route may delete itself. The "By name" action captures
  // it by reference, since the route does not exist yet while the entries are being written.
  QPointer<PopupRoute> route = openPopupMenu(
      anchor,
      {{"Copy", IconName::copy, [&] { ++copied; }},
       {"Disabled", IconName::remove, nullptr},
       {"Sort", std::nullopt, nullptr, false,
        {{"By name", std::nullopt, [&] { closedFirst += route.isNull() || route->isHidden() ? 1 : 0; }},
         {"By delay", std::nullopt, nullptr}}}},
      QPoint(10, 10));
  auto* panel = route->findChild<PopupMenuPanel*>();
  auto rows = panel->visibleRows();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0]->drawOpacity(), 1.0);
  // A leaf without an action is drawn faded: an opacity of 77/255, about 0.30. The comparison is
  // made on the 0 to 255 scale.
  EXPECT_NEAR(rows[1]->drawOpacity() * 255, 77, 0.01);
  EXPECT_EQ(rows[2]->drawOpacity(), 1.0);  // a parent is enabled without its own action
  EXPECT_GE(rows[0]->width(), 200);
  click(rows[1]);
  // A tap on a disabled leaf is swallowed and leaves the menu open.
  EXPECT_FALSE(route->isHidden());
  click(rows[2]);
  EXPECT_TRUE(panel->inSubMenu());
  // The panel swaps its rows when it enters or leaves a sub-menu, so the list is fetched again
  // instead of reusing the old pointers.
  rows = panel->visibleRows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0]->spec().label, "By name");
  click(panel->findChild<QToolButton*>("subMenuBack"));
  EXPECT_FALSE(panel->inSubMenu());
  EXPECT_EQ(panel->visibleRows().size(), 3);
  click(panel->visibleRows()[2]);
  click(panel->visibleRows()[0]);
  // The action counts 1 only if the route was already hidden or gone when it ran, so this checks
  // the order: the menu closes first, then the action runs. An action may thus open a dialog
  // without the menu on top of it.
  EXPECT_EQ(closedFirst, 1);
  EXPECT_EQ(copied, 0);
}

TEST_F(PageTest, PopupFollowsItsAnchorWhenItMoves) {
  auto* anchor = new QPushButton("more", window.get());
  anchor->move(100, 100);
  anchor->show();
  QPointer<PopupRoute> route = openPopupMenu(anchor, {{"Copy", IconName::copy, [] {}}}, QPoint(5, 5));
  QWidget* card = route->content();
  // The offset counts from the anchor's top left corner: (100, 100) plus (5, 5) gives (105, 105),
  // and after the move (200, 150) gives (205, 155).
  EXPECT_EQ(card->pos(), QPoint(105, 105));
  anchor->move(200, 150);
  // The next tick of the follow timer moves the card (its own handler runs
  // before the spy's).
  auto* follow = route->findChild<QTimer*>(QStringLiteral("popupFollow"));
  // The timer is found by its object name, so renaming it in the route breaks this case.
  ASSERT_NE(follow, nullptr);
  QSignalSpy ticked(follow, &QTimer::timeout);
  ASSERT_TRUE(ticked.wait(2000));
  EXPECT_EQ(card->pos(), QPoint(205, 155));
  route->closePopup();
}

TEST_F(PageTest, PopupLeafClosesTheMenuAndClickOutsideDismisses) {
  int copied = 0;
  auto* anchor = new QPushButton("more", window.get());
  anchor->show();
  QPointer<PopupRoute> route = openPopupMenu(anchor, {{"Copy", IconName::copy, [&] { ++copied; }}});
  click(route->findChild<PopupMenuPanel*>()->visibleRows()[0]);
  EXPECT_EQ(copied, 1);
  // Closing may delete the route at once or hide it first, and both count as closed.
  EXPECT_TRUE(route.isNull() || route->isHidden());
  QPointer<PopupRoute> second = openPopupMenu(anchor, {{"Copy", IconName::copy, [&] { ++copied; }}});
  // The point is near the bottom right of the 800 by 600 window, far from the menu at the anchor
  // in the top left.
  QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(790, 590));
  EXPECT_TRUE(second.isNull() || second->isHidden());
  EXPECT_EQ(copied, 1);
}

TEST_F(PageTest, SheetsPlaceTheirPanelsAndCloseFromTheHeader) {
  auto* side = openSheet(window.get(), SheetType::sideSheet, "Display", new QLabel("body"));
  EXPECT_EQ(side->panel()->width(), 360);
  // QRect::right() is the last pixel inside, x + width - 1, so a panel flush with an 800 pixel
  // window ends at 799. The same holds for bottom() below.
  EXPECT_EQ(side->panel()->geometry().right(), window->width() - 1);
  auto* close = side->findChild<SheetHeader*>()->closeButton();
  ASSERT_NE(close, nullptr);
  // Taken before the click, because the sheet may be deleted by its own close button.
  QPointer<SheetRoute> s(side);
  click(close);
  EXPECT_TRUE(s.isNull() || s->isHidden());
  auto* bottom = openSheet(window.get(), SheetType::bottomSheet, "Add", new QLabel("body"), {new QPushButton("Save")});
  // A bottom sheet's header has no close button; this one is closed from code.
  EXPECT_EQ(bottom->findChild<SheetHeader*>()->closeButton(), nullptr);
  EXPECT_EQ(bottom->panel()->geometry().bottom(), window->height() - 1);
  bottom->closeSheet();
}

// The window's own buttons stay in reach while a side sheet is open, also
// after the window grows.
TEST_F(PageTest, ASideSheetLeavesTheWindowButtonsUncovered) {
  setWindowCaptionHeight(window.get(), 40);
  auto* side = openSheet(window.get(), SheetType::sideSheet, "Display", new QLabel("body"));
  window->resize(window->width() + 100, window->height() + 50);
  QCoreApplication::processEvents();
  EXPECT_EQ(side->geometry().top(), 40);
  EXPECT_EQ(side->geometry().bottom(), window->height() - 1);
  // The panel's geometry is relative to its sheet, which starts 40 pixels down, so it is mapped
  // into the window before it is compared with the window's edges.
  const QRect panel(side->panel()->mapTo(window.get(), QPoint(0, 0)), side->panel()->size());
  EXPECT_EQ(panel.top(), 40);
  EXPECT_EQ(panel.bottom(), window->height() - 1);
  EXPECT_EQ(panel.right(), window->width() - 1);
  side->closeSheet();
  // A bottom sheet is not beside the buttons: it keeps the whole window.
  auto* bottom = openSheet(window.get(), SheetType::bottomSheet, "Add", new QLabel("body"));
  // The caption height of 40 is still set on the window, so starting at 0 is the bottom sheet's
  // own rule.
  EXPECT_EQ(bottom->geometry().top(), 0);
  bottom->closeSheet();
}

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

TEST_F(PageTest, SelectableRowTogglesInSelectionModeAndOpensOtherwise) {
  int toggles = 0, opens = 0;
  // The rows differ in their flags: the first puts a row in selection mode, the second ticks it,
  // the third disables it. The two callbacks are toggle, then open.
  SelectableRow browsing({false, false, false, [&] { ++toggles; }, [&] { ++opens; }}, new QLabel("rule"), window.get());
  click(&browsing);
  EXPECT_EQ(opens, 1);
  // The check box toggles outside selection mode too, which is how a selection can begin.
  click(browsing.checkBox());
  EXPECT_EQ(toggles, 1);
  // The box keeps showing the state it was given; the owner has to rebuild the row to tick it.
  EXPECT_FALSE(browsing.checkBox()->isChecked());
  SelectableRow selecting({true, true, false, [&] { ++toggles; }, [&] { ++opens; }}, nullptr, window.get());
  click(&selecting);
  EXPECT_EQ(toggles, 2);
  // In selection mode the tap on the row went to the toggle, so the count of opens stays at 1.
  EXPECT_EQ(opens, 1);
  SelectableRow disabled({false, false, true, [&] { ++toggles; }, [&] { ++opens; }}, nullptr, window.get());
  click(&disabled);
  EXPECT_EQ(opens, 1);
}

TEST_F(PageTest, ThemeFromStoredSettingsIsAlwaysLight) {
  ThemeProps props;
  props.themeMode = ThemeMode::dark;
  props.primaryColor = 0xFF795548;
  props.textScale = {true, 2.0};
  Theme::current().configureFrom(props);
  // A stored dark mode is accepted but has no effect on the scheme.
  EXPECT_EQ(Theme::current().scheme().brightness, Brightness::light);
  // The stored colour is read as alpha, red, green, blue: 0x79 is 121, 0x55 is 85 and 0x48 is 72.
  EXPECT_EQ(Theme::current().seed(), QColor(121, 85, 72));
  // The stored 2.0 is over the limit and comes out as 1.4.
  EXPECT_DOUBLE_EQ(Theme::current().textScale(), 1.4);
  props.primaryColor.reset();
  props.textScale.enable = false;
  // With no stored colour and the stored scale switched off, the values passed in take over: the
  // accent as seed and 0.9 as scale.
  Theme::current().configureFrom(props, QColor(3, 169, 244), 0.9);
  EXPECT_EQ(Theme::current().seed(), QColor(3, 169, 244));
  EXPECT_DOUBLE_EQ(Theme::current().textScale(), 0.9);
  // The default record's colour is no choice: the desktop's accent wins
  // over it, and without an accent the default seed stays.
  const ThemeProps defaults;
  Theme::current().configureFrom(defaults, QColor(3, 169, 244));
  EXPECT_EQ(Theme::current().seed(), QColor(3, 169, 244));
  Theme::current().configureFrom(defaults);
  EXPECT_EQ(Theme::current().seed(), QColor::fromRgba(kDefaultSeedColor));
  props.primaryColor = 0xFF795548;
  Theme::current().configureFrom(props, QColor(3, 169, 244));
  EXPECT_EQ(Theme::current().seed(), QColor(121, 85, 72)) << "a stored colour outranks the accent";
}

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

class ListEditorTest : public PageTest {
 protected:
  // setParent hides a widget and gives it to the window, so it has to come before show(). The
  // window then deletes the page.
  ListEditorPage* open(ListEditorPage* page) {
    page->setParent(window.get());
    page->resize(window->size());
    page->show();
    settle();
    return page;
  }
  // An edit rebuilds the rows, and the replaced ones linger until their deferred delete. They are
  // flushed first, so indexes match the entries. The pointers hold until the next rebuild, so
  // callers ask again each time.
  QList<SelectableRow*> rows(ListEditorPage* page) {
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return page->findChildren<SelectableRow*>("entryRow");
  }
};

TEST_F(ListEditorTest, AddEditDeleteAndSave) {
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});  // checked against the Chinese texts
  // Two layers: the outer one is filled once the editor has reported, the inner one is empty when
  // the user left without saving.
  std::optional<std::optional<QStringList>> done;
  auto* page = open(stringListEditor("Bypass domain", {"localhost"}, {}, 16, [&](auto r) { done = r; }));
  page->addEntry();
  auto* dialog = topRoute()->findChild<InputDialogView*>();
  dialog->field()->setText(QString(17, u'a'));
  click(dialog->submitButton());
  // 17 letters against a limit of 16: the dialog refuses, shows the count and stays open, so the
  // same dialog takes the next text.
  EXPECT_EQ(dialog->field()->errorText(), "超过 16 字符上限（当前 17）");
  dialog->field()->setText("*.lan");
  click(dialog->submitButton());
  settle();
  EXPECT_EQ(page->entries(), QVariantList({"localhost", "*.lan"}));
  click(rows(page)[0]);
  topRoute()->findChild<InputDialogView*>()->field()->setText("127.0.0.1");
  click(topRoute()->findChild<InputDialogView*>()->submitButton());
  settle();
  // An edited entry keeps its place in the list.
  EXPECT_EQ(page->entries(), QVariantList({"127.0.0.1", "*.lan"}));
  click(rows(page)[1]->checkBox());
  EXPECT_EQ(page->selection(), QList<int>({1}));
  // In selection mode a row tap toggles instead of editing.
  click(rows(page)[0]);
  EXPECT_EQ(page->selection().size(), 2);
  page->deleteSelected();
  EXPECT_TRUE(page->entries().isEmpty());
  EXPECT_TRUE(rows(page).isEmpty());
  EXPECT_TRUE(page->isEmptyShown());
  page->save();
  ASSERT_TRUE(done.has_value());
  // Saving an emptied list reports an empty list, which is a real answer and differs from leaving
  // without one.
  EXPECT_EQ(*done, std::optional<QStringList>(QStringList{}));
}

TEST_F(ListEditorTest, ResetAsksFirstAndLeavingGivesNothing) {
  std::optional<std::optional<KeyValueList>> done;
  auto* page = open(keyValueMapEditor("Hosts", {{"nas.lan", "10.0.0.2"}}, {}, {}, 64, 64, [&](auto r) { done = r; }));
  page->selectAll();
  page->deleteSelected();
  page->reset();
  ASSERT_NE(topRoute(), nullptr);
  EXPECT_EQ(topRoute()->findChild<DialogCard*>()->titleLabel()->text(), "Make sure to reset");
  click(buttonIn(topRoute(), "Cancel"));
  settle();
  // Declining the question leaves the deletion in place; the reset happens on Confirm.
  EXPECT_TRUE(page->entries().isEmpty());
  page->reset();
  click(buttonIn(topRoute(), "Confirm"));
  settle();
  EXPECT_EQ(page->entries().size(), 1);
  page->reset();  // unchanged: no question
  EXPECT_EQ(topRoute(), nullptr);
  page->addEntry();
  auto* dialog = topRoute()->findChild<KeyValueDialogView*>();
  dialog->keyField()->setText("router.lan");
  dialog->valueField()->setText("10.0.0.1");
  click(dialog->confirmButton());
  settle();
  EXPECT_EQ(page->entries().size(), 2);
  // Unsaved edits: leaving asks first, and declining gives nothing.
  page->leave();
  ASSERT_NE(topRoute(), nullptr);
  // Nothing is reported while the question is open; the answer decides what the owner gets.
  EXPECT_FALSE(done.has_value());
  click(buttonIn(topRoute(), "Cancel"));
  settle();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done, std::nullopt);
}

// A back key that reaches the navigator first (Esc, Alt+Left) is held like the
// arrow: the page asks, and only once it finished does it let the back through.
TEST_F(ListEditorTest, ABackBeforeTheEditorFinishedIsHeldAndAsks) {
  std::optional<std::optional<QStringList>> done;
  auto* page = open(stringListEditor("Bypass domain", {"localhost"}, {}, 16, [&](auto r) { done = r; }));
  int finished = 0;
  QObject::connect(page, &ListEditorPage::finished, [&] { ++finished; });
  // Nothing has been deleted yet, so there is nothing to bring back, and the call must not upset
  // the steps after it.
  page->restoreDeleted();
  page->selectAll();
  page->deleteSelected();
  // This is more than a query: with unsaved changes it answers false and also makes the page ask,
  // which shows once the event loop has run.
  EXPECT_FALSE(page->mayLeave());
  settle();
  ASSERT_NE(topRoute(), nullptr) << "the unsaved delete is asked about";
  EXPECT_FALSE(page->mayLeave()) << "still asking";
  settle();
  // The second call above found the question already open and must not stack another one on it.
  EXPECT_EQ(DialogRoute::openRoutes(window.get()).size(), 1);
  click(buttonIn(topRoute(), "Confirm"));
  settle();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done, std::optional<QStringList>(QStringList{}));
  EXPECT_EQ(finished, 1);
  // Once the editor has finished, the same call lets the back through, so the navigator can remove
  // the page.
  EXPECT_TRUE(page->mayLeave());
}

TEST_F(ListEditorTest, EntriesAreOneTrimmedLineAndADeleteCanBeUndone) {
  std::optional<std::optional<QStringList>> done;
  int finished = 0;
  auto* page = open(stringListEditor("Fallback", {"a.example", "b.example", "c.example"}, {}, 16,
                                     [&](auto r) { done = r; }));
  QObject::connect(page, &ListEditorPage::finished, [&] { ++finished; });
  page->addEntry();
  auto* dialog = topRoute()->findChild<InputDialogView*>();
  // Each text is shorter than the limit of 16, so the refusal comes from the control character and
  // not from the length.
  for (const char* refused : {"two\nlines", "tab\there", "bell\a"}) {
    dialog->field()->setText(QString::fromLatin1(refused));
    click(dialog->submitButton());
    EXPECT_EQ(dialog->field()->errorText(), "One line without control characters") << refused;
  }
  // Spaces around an entry do not count against its limit and are not kept.
  dialog->field()->setText("   d.example.org   ");
  click(dialog->submitButton());
  settle();
  // The text has 19 characters with its spaces and 13 without, so it passes the limit of 16 only
  // because it is trimmed before it is counted.
  EXPECT_EQ(page->entries().last(), QVariant("d.example.org"));

  // Two entries that are not neighbours, so the undo has to remember each one's place and cannot
  // put them back as one block.
  page->toggleSelected(0);
  page->toggleSelected(2);
  page->deleteSelected();
  EXPECT_EQ(page->entries(), QVariantList({"b.example", "d.example.org"}));
  ASSERT_TRUE(page->messageBar()->actionButton()->isVisible());
  click(page->messageBar()->actionButton());
  // The entries return to places 0 and 2, and the one added before the delete stays last.
  EXPECT_EQ(page->entries(), QVariantList({"a.example", "b.example", "c.example", "d.example.org"}));

  // Leaving with changes and answering yes saves them.
  page->leave();
  click(buttonIn(topRoute(), "Confirm"));
  settle();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done, std::optional<QStringList>(QStringList{"a.example", "b.example", "c.example", "d.example.org"}));
  EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

class ViewStartTest : public test::KitTest {};

// The start runs once on the first show, not at creation and not again on
// a later show; a load that finishes after the view is gone hands nothing.
TEST_F(ViewStartTest, StartsOnceOnFirstShowAndDropsResultsAfterRemoval) {
  auto view = std::make_unique<QWidget>();
  int starts = 0;
  // Registering runs nothing by itself; the callback waits for the first show and is then used up.
  runOnFirstShow(view.get(), [&] { ++starts; });
  EXPECT_EQ(starts, 0);
  view->show();
  view->hide();
  view->show();
  EXPECT_EQ(starts, 1);
  int shownAgain = 0;
  runOnFirstShow(view.get(), [&] { ++shownAgain; });
  EXPECT_EQ(shownAgain, 1) << "a view already shown starts at once";

  struct Case {
    const char* name;
    bool removeFirst;
    std::optional<int> kept;
  };
  for (const Case& c : {Case{"still_shown", false, 7}, Case{"removed", true, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    auto target = std::make_unique<QWidget>();
    Completer<int> load;
    // The outer layer tells that the coroutine ended, the inner one whether it was handed a value.
    // Without both, a dropped result would look like one still awaited.
    std::optional<std::optional<int>> got;
    // The lambda captures nothing and takes all it needs as parameters. The lambda object is gone
    // at the end of this statement while the coroutine is still suspended; parameters live in the
    // coroutine's frame, captures would not.
    [](QPointer<QWidget> v, SharedTask<int> task, std::optional<std::optional<int>>* out) -> QCoro::Task<> {
      auto kept = whileShown(v, std::move(task));
      *out = co_await std::move(kept);
    }(target.get(), load.task(), &got);
    // The view goes while the load is still pending. The coroutine's QPointer turns null, so the 7
    // that arrives next is dropped.
    if (c.removeFirst) target.reset();
    load.complete(7);
    // The coroutine may resume through the event loop, so the result is polled for. It also has to
    // end before `got`, which it writes to, goes out of scope.
    ASSERT_TRUE(test::eventually([&] { return got.has_value(); }));
    EXPECT_EQ(*got, c.kept);
  }

  bool started = false;
  {
    QWidget never;
    runOnFirstShow(&never, [&] { started = true; });
  }
  EXPECT_FALSE(started) << "a view removed before it was shown never starts";
}

// A page of three parts, each logging its number; `withInner`: its frame
// holds another such page, made before it offers its own parts.
class ThreePartPage : public QWidget, public PartwiseBuild {
 public:
  // The parts keep a reference to `log`, so the log has to outlive the page.
  ThreePartPage(QStringList& log, bool withInner, bool throwingSecond = false) {
    // The inner page is made before buildInParts is called, so it is the first to offer its parts.
    if (withInner) inner = new ThreePartPage(innerLog, false);
    buildInParts({[&log] { log << "1"; },
                  [&log, throwingSecond] {
                    // Logged before the throw, so the log shows that the part was started.
                    log << "2";
                    if (throwingSecond) throw std::runtime_error("part broke");
                  },
                  [&log] { log << "3"; }});
  }
  // The inner page has no parent widget, so it is deleted by hand, while `innerLog`, which its
  // parts write to, still exists.
  ~ThreePartPage() override { delete inner; }
  ThreePartPage* inner = nullptr;
  QStringList innerLog;
};

TEST(PartwiseBuildTest, OnlyThePageThatOffersItsPartsFirstUnderADeferralWaits) {
  QStringList log;
  {
    ThreePartPage whole(log, false);
    EXPECT_EQ(log, QStringList({"1", "2", "3"})) << "made without a deferral";
    EXPECT_TRUE(whole.isWhole());
  }
  log.clear();
  {
    // The one held is the inner page; whoever holds the deferral builds it.
    PartwiseBuild::Deferral later;
    ThreePartPage outer(log, true);
    // A deferral holds one page, the first to offer parts. The inner page takes the place, so the
    // outer one builds all three parts in its constructor.
    EXPECT_EQ(later.held(), outer.inner);
    EXPECT_EQ(log, QStringList({"1", "2", "3"})) << "a second page would wait with no one to build it";
    EXPECT_TRUE(outer.innerLog.isEmpty());
  }
  log.clear();
  // This deferral lives to the end of the case, so the one made further down is nested in it.
  PartwiseBuild::Deferral later;
  ThreePartPage page(log, false);
  EXPECT_EQ(later.held(), &page);
  EXPECT_TRUE(log.isEmpty()) << "only the frame under a deferral";
  // Builds a single part and returns true; once no part is left it does nothing and returns false.
  EXPECT_TRUE(page.buildNextPart());
  EXPECT_EQ(log, QStringList({"1"}));
  page.finishBuild();
  EXPECT_EQ(log, QStringList({"1", "2", "3"}));
  EXPECT_FALSE(page.buildNextPart());

  // Nested deferrals: the inner one holds the next page.
  QStringList broken;
  PartwiseBuild::Deferral again;
  ThreePartPage failing(broken, false, true);
  EXPECT_EQ(again.held(), &failing);
  EXPECT_TRUE(failing.buildNextPart());
  // The exception reaches the caller, but the page has already moved past the part, so finishBuild
  // goes on with the third.
  EXPECT_THROW(failing.buildNextPart(), std::runtime_error);
  failing.finishBuild();
  EXPECT_EQ(broken, QStringList({"1", "2", "3"})) << "a part that threw is not built again";
}

}  // namespace
}  // namespace quorvex
