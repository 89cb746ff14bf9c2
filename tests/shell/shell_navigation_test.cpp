// The shell's layouts by width, the destinations the state allows, page
// switching with absent labels, taps on the current destination and the
// back order at the home root.
#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "shell/navigation/navigation_bar.h"
#include "support/eventually.h"
#include "shell/navigation/page_host.h"
#include "foundation/async/turn_watch.h"
#include "settings/settings_file_damage.h"
#include "shell/navigation/settings_recovery_notice.h"
#include "shell_fixture.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "ui_common/page/leave_guard.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/page/popup_menu.h"

namespace quorvex::test {
namespace {

using L = PageLabel;

// One window setup and what it must lead to. The labels are compared in order, so they also fix
// the sequence of the destinations.
struct LayoutCase {
  int width;
  bool withProfile;
  bool openLogs;
  bool rail;
  QList<PageLabel> labels;
};

class LayoutTest : public ShellFixture, public ::testing::WithParamInterface<LayoutCase> {};

// Rail and bottom bar exclude each other. The state must also learn the view's width and the width
// the side panel takes, which is 0 as soon as the bottom bar is used.
TEST_P(LayoutTest, ShowsRailOrBottomBarWithTheAllowedDestinations) {
  const LayoutCase c = GetParam();
  build(c.width, c.withProfile, c.openLogs);
  EXPECT_EQ(shell_->sidePanel()->isVisible(), c.rail);
  EXPECT_EQ(shell_->bottomBar()->isVisible(), !c.rail);
  NavigationBar* shown = c.rail ? shell_->rail() : shell_->bottomBar();
  EXPECT_EQ(shown->labels(), c.labels);
  EXPECT_EQ(shown->destinations().size(), c.labels.size());
  EXPECT_EQ(state_.viewSizeProvider.value().width(), c.width);
  EXPECT_EQ(state_.sideWidthProvider.value(), c.rail ? shell_->sidePanel()->width() : 0);
}

// 600 and 601 stand on both sides of the switch to the rail. Requests and connections come with
// the rail, proxies need a profile, and logs need both the setting and the wide view: at 560 the
// setting alone does not bring them.
INSTANTIATE_TEST_SUITE_P(
    Widths, LayoutTest,
    ::testing::Values(
        LayoutCase{600, true, false, false, {L::dashboard, L::proxies, L::shop, L::tools}},
        LayoutCase{601, true, false, true,
                   {L::dashboard, L::proxies, L::requests, L::connections, L::shop, L::tools}},
        LayoutCase{1100, true, true, true,
                   {L::dashboard, L::proxies, L::requests, L::connections, L::logs, L::shop, L::tools}},
        LayoutCase{1100, false, false, true, {L::dashboard, L::requests, L::connections, L::shop, L::tools}},
        LayoutCase{560, false, true, false, {L::dashboard, L::shop, L::tools}}));

using ShellTest = ShellFixture;

// The side width has to fall back to 0 along with the panel, or users of that value would keep
// room for a rail that is gone.
TEST_F(ShellTest, NarrowingTheWindowMovesTheDestinationsToTheBottomBar) {
  build(1100);
  ASSERT_TRUE(shell_->rail()->isVisible());
  window_->resize(560, 720);
  settle();
  EXPECT_FALSE(shell_->sidePanel()->isVisible());
  EXPECT_TRUE(shell_->bottomBar()->isVisible());
  EXPECT_EQ(state_.sideWidthProvider.value(), 0);
}

TEST_F(ShellTest, ChoosingADestinationShowsItsPage) {
  build(1100);
  // With a profile and logs off the rail holds dashboard, proxies, requests, connections and shop,
  // so the shop is at index 4.
  QTest::mouseClick(shell_->rail()->destinations().at(4), Qt::LeftButton);  // shop
  settle();
  EXPECT_EQ(state_.currentPageLabelProvider.value(), L::shop);
  EXPECT_EQ(shell_->pageHost()->labelValue(), L::shop);
  EXPECT_EQ(shell_->rail()->selectedIndex(), 4);
  EXPECT_TRUE(shell_->rail()->destinations().at(4)->isSelected());
}

// The pointer on a destination builds its page ahead, hidden, inside the
// navigator it stays in, on a turn of its own and lays it out on the next;
// the tap shows that same page, built once.
TEST_F(ShellTest, PointingAtADestinationBuildsItsPageOnceAheadOfTheTap) {
  build(1100);
  NavigationDestination* shop = shell_->rail()->destinations().at(4);
  ASSERT_EQ(shop->label(), L::shop);
  ASSERT_EQ(builds_.value(L::shop), 0);
  // Enter is followed at once by leave, so the request to build must outlast the pointer's stay on
  // the destination.
  const auto pointAt = [](QWidget* destination) {
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), destination->mapToGlobal(QPointF(4, 4)));
    QCoreApplication::sendEvent(destination, &enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(destination, &leave);
  };
  // The client's own loop, which ends a turn where it would sleep, with
  // every turn logged; it stops once the page stands in the stack.
  TurnWatch::start(0);
  pointAt(shop);
  // Checked before any event is processed: pointing may schedule the build but not do it inside
  // the pointer's own event.
  EXPECT_EQ(builds_.value(L::shop), 0) << "built on the pointer's own turn";
  QEventLoop loop;
  // The dispatcher emits this when it has nothing left to do and would sleep, so the check runs
  // between turns and does not add one of its own.
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
    if (shell_->pageHost()->pageFor(L::shop)) loop.quit();
  });
  // Ends the wait if the page is not built at all, so the assertion below fails instead of the
  // test hanging.
  QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
  loop.exec();
  const QStringList turns = TurnWatch::longTurns();
  TurnWatch::stop();
  // A guarded pointer turns null if the page is deleted. The later checks thereby tell the same
  // page from a replacement.
  QPointer<QWidget> built = shell_->pageHost()->pageFor(L::shop);
  ASSERT_TRUE(built) << "never built ahead";
  EXPECT_FALSE(built->isVisible());
  // Each of the two steps must appear in exactly one turn, and the loop after this makes sure that
  // it is not the same turn.
  EXPECT_TRUE(turns.filter(QStringLiteral("in page built")).size() == 1 &&
              turns.filter(QStringLiteral("in page laid out")).size() == 1)
      << turns.join(u'\n').toStdString();
  for (const QString& turn : turns)
    EXPECT_FALSE(turn.contains(QStringLiteral("in page built")) && turn.contains(QStringLiteral("in page laid out")))
        << "built and laid out in one turn: " << turn.toStdString();
  // Building ahead must leave the current page alone, since nothing has been chosen yet.
  EXPECT_EQ(shell_->pageHost()->labelValue(), L::dashboard);
  // The page exists by now, so a second pointing before the tap must not start another build.
  pointAt(shop);
  settle();
  QTest::mouseClick(shop, Qt::LeftButton);
  settle();
  EXPECT_EQ(shell_->pageHost()->labelValue(), L::shop);
  EXPECT_EQ(shell_->pageHost()->pageFor(L::shop), built.data());
  EXPECT_TRUE(built && built->isVisible());
  EXPECT_EQ(builds_.value(L::shop), 1);
  // The factory installs the filter after the constructor has set the parent, so a count of 0
  // means that no later step moved the page.
  EXPECT_EQ(moves_.count, 0) << "a page moved after its build is styled a second time";
  // The selected destination and a page built before ask for nothing.
  pointAt(shop);
  pointAt(shell_->rail()->destinations().at(0));
  settle();
  EXPECT_EQ(builds_.value(L::shop), 1);
  EXPECT_EQ(builds_.value(L::dashboard), 1);
}

// A page built in parts takes a turn for its frame and one for each part
// before its layout; a tap that comes first finishes it at once.
TEST_F(ShellTest, APageBuiltAheadInPartsTakesATurnForEachUnlessTappedFirst) {
  const struct {
    const char* name;
    bool tapAfterFrame;
  } cases[] = {{"left to its turns", false}, {"tapped after its frame", true}};
  // The first case waits until the page is whole. The second stops as soon as the frame exists and
  // taps while parts are still due.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pageParts_ = 3;
    builds_.clear();
    // The case before ended on the shop. Without this reset the next window would open there and
    // build the page at its start, not ahead.
    state_.currentPageLabelProvider.set(L::dashboard);
    build(1100);
    NavigationDestination* shop = shell_->rail()->destinations().at(4);
    ASSERT_EQ(shop->label(), L::shop);
    TurnWatch::start(0);
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), shop->mapToGlobal(QPointF(4, 4)));
    QCoreApplication::sendEvent(shop, &enter);
    QEventLoop loop;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
      // The build count rises when the factory returns the frame, while the host gives out the
      // page later. The two conditions therefore stop the loop at different stages of the same
      // build.
      if (c.tapAfterFrame ? builds_.value(L::shop) == 1 : shell_->pageHost()->pageFor(L::shop) != nullptr) loop.quit();
    });
    QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
    loop.exec();
    const QStringList turns = TurnWatch::longTurns();
    TurnWatch::stop();
    ASSERT_EQ(builds_.value(L::shop), 1) << "never built ahead";
    if (c.tapAfterFrame) {
      auto* ahead = shell_->pageHost()->findChild<PartedPage*>(QStringLiteral("shop_page"));
      // Guards the case itself: if all three parts were already there, the tap would have nothing
      // to finish and the test would show nothing.
      ASSERT_TRUE(ahead && ahead->partsBuilt() < 3) << "no part was left for the tap";
    } else {
      // Three parts mean three turns, and none of them may also hold the frame or the layout,
      // which would make one long turn out of short ones.
      EXPECT_EQ(turns.filter(QStringLiteral("in page part built")).size(), 3) << turns.join(u'\n').toStdString();
      for (const QString& turn : turns)
        EXPECT_FALSE(turn.contains(QStringLiteral("in page part built")) &&
                     (turn.contains(QStringLiteral("in page built")) || turn.contains(QStringLiteral("in page laid out"))))
            << "a part shared a turn: " << turn.toStdString();
    }
    QTest::mouseClick(shop, Qt::LeftButton);
    settle();
    EXPECT_EQ(shell_->pageHost()->labelValue(), L::shop);
    // PartedPage declares no Q_OBJECT, so Qt's own cast cannot tell it from a plain label.
    auto* page = dynamic_cast<PartedPage*>(shell_->pageHost()->pageFor(L::shop));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    // The tap has to run the remaining parts at once. All three must be there by the time the page
    // is visible, without a second build.
    EXPECT_EQ(page->partsBuilt(), 3) << "shown before it was whole";
    EXPECT_EQ(builds_.value(L::shop), 1);
    // Destroys this case's window with its shell before the next build, so two shells do not
    // follow the same state.
    window_.reset();
  }
}

// The focus must stay on the destination and not jump into the new page, so that the keyboard can
// go on along the rail.
TEST_F(ShellTest, EnterOnAFocusedDestinationSwitchesAndKeepsTheFocus) {
  build(1100);
  NavigationDestination* tools = shell_->rail()->destinations().last();
  tools->setFocus();
  QTest::keyClick(tools, Qt::Key_Return);
  settle();
  EXPECT_EQ(state_.currentPageLabelProvider.value(), L::tools);
  EXPECT_TRUE(tools->hasFocus());
}

TEST_F(ShellTest, AnAbsentLabelFallsBackToTheFirstPage) {
  build(1100);
  // Leaves the first page beforehand, otherwise ending at index 0 would not prove that the
  // fallback did anything.
  shell_->toPage(L::shop);
  settle();
  LogCapture logs;
  shell_->toPage(L::logs);  // the logs setting is off
  settle();
  EXPECT_TRUE(logs.contains("[focus-nav] toPage target logs is absent from current navigation items",
                            LogLevel::warning));
  // No animated jump was under way, so there is no origin to return to and the first page is used.
  EXPECT_TRUE(logs.contains("(origin=null)"));
  EXPECT_EQ(shell_->pageHost()->indexValue(), 0);
  EXPECT_EQ(shell_->rail()->selectedIndex(), 0);
}

// The page change fades in only in the narrow view with the setting on;
// either way the jump ends on its page with nothing left over it.
TEST_F(ShellTest, PageChangesAnimateOnlyNarrowAndWithTheSetting) {
  const struct {
    const char* name;
    int width;
    bool setting;
    bool animates;
  } cases[] = {
      {"narrow, setting on", 560, true, true},
      {"narrow, setting off", 560, false, false},
      {"wide, setting on", 1100, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The state outlives each window and the case before ended on tools, so the start page is set
    // back to make the jump a real change.
    state_.currentPageLabelProvider.set(L::dashboard);
    auto settings = state_.appSettingProvider.value();
    settings.isAnimateToPage = c.setting;
    state_.appSettingProvider.set(settings);
    build(c.width);
    PageHost* host = shell_->pageHost();
    shell_->toPage(L::tools);
    // Read straight after the call, without processing events. The label and the current widget
    // must already be the target while the fade is still running.
    EXPECT_EQ(host->isAnimating(), c.animates);
    EXPECT_EQ(host->jumpActive(), c.animates);
    EXPECT_EQ(host->labelValue(), L::tools);
    EXPECT_EQ(host->currentWidget(), host->navigatorFor(L::tools));
    ASSERT_TRUE(eventually([host] { return !host->jumpActive(); }));
    EXPECT_EQ(host->labelValue(), L::tools);
    // The fade works through a graphics effect on the navigator. One left behind would go on being
    // applied to each repaint of the page.
    EXPECT_EQ(host->navigatorFor(L::tools)->graphicsEffect(), nullptr);
    window_.reset();
  }
}

TEST_F(ShellTest, TheLatestOfTwoAnimatedJumpsSettlesTheIndex) {
  build(560);
  PageHost* host = shell_->pageHost();
  shell_->toPage(L::shop);
  ASSERT_TRUE(host->isAnimating());
  shell_->toPage(L::tools);
  // The second jump must end the first fade at once and not leave it to run out on a page that is
  // no longer shown.
  EXPECT_EQ(host->navigatorFor(L::shop)->graphicsEffect(), nullptr) << "the first fade was cut off";
  ASSERT_TRUE(eventually([host] { return !host->jumpActive(); }));
  EXPECT_EQ(host->labelValue(), L::tools);
  EXPECT_EQ(host->currentWidget(), host->navigatorFor(L::tools));
  // Host and bar are compared with each other, so a late end of the first jump that resets one of
  // them would be noticed.
  EXPECT_EQ(shell_->bottomBar()->selectedIndex(), host->indexValue());
}

TEST_F(ShellTest, AnAbsentLabelDuringAnAnimatedJumpReturnsToItsOrigin) {
  build(560);
  PageHost* host = shell_->pageHost();
  shell_->toPage(L::shop);
  ASSERT_TRUE(host->isAnimating());
  LogCapture logs;
  shell_->toPage(L::logs);
  // The jump to the shop began at the dashboard and has not ended, so that is the origin to go
  // back to. The jump is dropped and not completed.
  EXPECT_TRUE(logs.contains("(origin=dashboard)", LogLevel::warning));
  settle();
  EXPECT_FALSE(host->isAnimating());
  EXPECT_EQ(host->labelValue(), L::dashboard);
  EXPECT_EQ(host->currentWidget(), host->navigatorFor(L::dashboard));
}

TEST_F(ShellTest, AStoredPageThatIsAbsentAtStartOpensPageZero) {
  // Stored before the window exists, and build turns the logs setting off, so the shell meets an
  // absent label while it is being set up.
  state_.currentPageLabelProvider.set(L::logs);
  LogCapture logs;
  build(1100);
  EXPECT_TRUE(logs.contains(
      "[focus-nav] retained initial page logs is absent; falling back to page zero (available=[dashboard, "));
  EXPECT_EQ(shell_->pageHost()->indexValue(), 0);
}

// Until the first start tells what there is, the proxies destination's
// place is kept empty: when it comes, nothing under the pointer moves.
TEST_F(ShellTest, ADestinationThatMayStillComeKeepsItsPlaceUntilTheStateIsKnown) {
  struct Case {
    const char* name;
    int width;
    bool rail;
  };
  const Case cases[] = {{"rail", 1100, true}, {"bottom bar", 560, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is shared by both cases. Each must begin without profiles and before the first
    // start, when the proxies may still come.
    state_.profilesProvider.set({});
    state_.initProvider.set(false);
    build(c.width, false);
    NavigationBar* bar = c.rail ? shell_->rail() : shell_->bottomBar();
    // Gives the destination's corner in the bar's coordinates. An absent label gives (-1, -1), so
    // a missing shop cannot pass for an unmoved one.
    auto at = [&](L label) {
      for (NavigationDestination* d : bar->destinations())
        if (d->label() == label) return d->mapTo(bar, QPoint(0, 0));
      return QPoint(-1, -1);
    };
    ASSERT_FALSE(bar->labels().contains(L::proxies));
    const QPoint shop = at(L::shop);
    // A click where the shop is now still reaches it once the proxies come.
    state_.profilesProvider.set({Profile{}});
    settle();
    ASSERT_TRUE(bar->labels().contains(L::proxies));
    EXPECT_EQ(at(L::shop), shop);
    // childAt returns the innermost widget, which may be a part of the destination. The loop
    // climbs to the bar's direct child so that it can be compared with the destination.
    QWidget* under = bar->childAt(shop + QPoint(4, 4));
    while (under && under->parentWidget() != bar) under = under->parentWidget();
    EXPECT_EQ(under, bar->destinations()[bar->labels().indexOf(L::shop)]);

    // Known without proxies: no empty place is kept.
    state_.profilesProvider.set({});
    settle();
    ASSERT_FALSE(bar->labels().contains(L::proxies));
    // The profiles are gone again but the start is still not finished, so the place must be held a
    // second time.
    EXPECT_EQ(at(L::shop), shop) << "still held before the first start";
    state_.initProvider.set(true);
    settle();
    // Now it is known that no proxies come. The empty place closes up, and the shop has to move.
    EXPECT_NE(at(L::shop), shop);
    window_.reset();
    shell_ = nullptr;
  }
}

// The index of a page depends on the width, so the host must find its pages by label. Going by
// index, narrowing would show a different page or build the shop anew.
TEST_F(ShellTest, PagesKeepTheirViewWhenTheItemsChange) {
  build(1100);
  shell_->toPage(L::shop);
  settle();
  QWidget* shop = shell_->pageHost()->pageFor(L::shop);
  window_->resize(560, 720);  // shop moves from index 4 to 2
  settle();
  EXPECT_EQ(shell_->pageHost()->labelValue(), L::shop);
  EXPECT_EQ(shell_->pageHost()->pageFor(L::shop), shop);
  // The narrow bar holds dashboard, proxies, shop and tools, which puts the shop at index 2.
  EXPECT_EQ(shell_->bottomBar()->selectedIndex(), 2);
}

// Pages take their texts when built: after a language change none may stay
// in the old one, including the page the choice was made on.
TEST_F(ShellTest, ANewLanguageBuildsThePagesAgain) {
  build(1100);
  PageHost* host = shell_->pageHost();
  shell_->toPage(L::shop);
  settle();
  shell_->toPage(L::tools);
  settle();
  // The pointers are guarded because the test wants to see these widgets deleted, and plain ones
  // would dangle afterwards.
  QPointer<QWidget> tools = host->pageFor(L::tools);
  QPointer<QWidget> shop = host->pageFor(L::shop);
  QPointer<QLabel> sub = new QLabel(QStringLiteral("advanced"));
  shell_->pushSubPage(sub);
  ASSERT_EQ(host->navigatorFor(L::tools)->depth(), 2);
  ASSERT_EQ(builds_[L::tools], 1);

  emit localeNotifier().localeChanged(QStringLiteral("zh_CN"));
  settle();
  // No event loop is running here, and processEvents leaves deleteLater requests to one. They are
  // carried out by hand before the pointers are read.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(tools);
  EXPECT_FALSE(sub);
  // The page on screen is replaced right away. Its navigator goes back to depth 1, so the sub-page
  // built in the old language goes with it.
  EXPECT_EQ(builds_[L::tools], 2);
  EXPECT_EQ(host->navigatorFor(L::tools)->depth(), 1);
  EXPECT_EQ(host->labelValue(), L::tools);
  EXPECT_EQ(host->currentNavigator()->top(), host->pageFor(L::tools));
  // The others wait until they are shown.
  EXPECT_EQ(builds_[L::shop], 1);
  shell_->toPage(L::shop);
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The old shop page lives on until the shop is shown again, and is then deleted and built a
  // second time.
  EXPECT_FALSE(shop);
  EXPECT_EQ(builds_[L::shop], 2);
  EXPECT_TRUE(host->pageFor(L::shop)->isVisible());
}

// A sub-page built inside the navigator the shell names stays where it was
// built when pushed (a move restyles its whole tree), wide and narrow, and
// narrow it still closes with the others.
TEST_F(ShellTest, ASubPageBuiltWhereTheShellNamesIsPushedWithoutAMove) {
  const struct {
    const char* name;
    int width;
    bool overTheWindow;
  } cases[] = {{"wide", 1100, false}, {"narrow", 560, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.width);
    shell_->toPage(L::tools);
    settle();
    PageNavigator* where = shell_->subPageNavigator();
    ASSERT_TRUE(where);
    // Wide, a sub-page belongs to the navigator of the current destination, beside the rail.
    // Narrow, it belongs to the window's navigator and covers the bottom bar as well.
    EXPECT_EQ(where, c.overTheWindow ? window_->rootNavigator() : shell_->pageHost()->navigatorFor(L::tools));
    // Given its final parent at construction. The filter is installed afterwards, so it counts
    // just the moves that the push would cause.
    QPointer<QLabel> sub = new QLabel(QStringLiteral("rules"), where);
    ParentChanges moves;
    sub->installEventFilter(&moves);
    shell_->pushSubPage(sub);
    settle();
    EXPECT_EQ(moves.count, 0);
    EXPECT_EQ(where->top(), sub.data());
    EXPECT_TRUE(sub->isVisible());
    emit localeNotifier().localeChanged(QStringLiteral("zh_CN"));
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A sub-page that was pushed without a move must still be recorded as one, or the change of
    // language would pass it by.
    EXPECT_FALSE(sub) << "a sub-page stayed open over a new language";
    window_.reset();
  }
}

// A sub-page made to be built in parts is pushed once whole, each part on a
// turn of its own; one gone before then is never pushed.
TEST_F(ShellTest, ASubPageBuiltInPartsIsPushedOnceWholeAPartATurn) {
  build(1100);
  shell_->toPage(L::tools);
  settle();
  PageNavigator* where = shell_->subPageNavigator();
  ASSERT_TRUE(where);
  const int depth = where->depth();
  // The deferral lives just as long as the constructor runs. Parts handed over in that time are
  // kept for later, which is why the page comes back with none of them built.
  const auto deferred = [where] {
    PartwiseBuild::Deferral later;
    return new PartedPage(QStringLiteral("rules"), 3, where);
  };
  QPointer<PartedPage> sub = deferred();
  ASSERT_EQ(sub->partsBuilt(), 0);
  TurnWatch::start(0);
  shell_->pushSubPage(sub);
  // The push returns before the page is on the navigator. Callers must not expect it on top
  // straight after the call.
  EXPECT_NE(where->top(), sub.data()) << "pushed before its parts";
  QEventLoop loop;
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
    // The navigator's top changes once the last part is built, so it marks the end of the whole
    // build.
    if (where->top() == sub.data()) loop.quit();
  });
  QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
  loop.exec();
  const QStringList turns = TurnWatch::longTurns();
  TurnWatch::stop();
  ASSERT_EQ(where->top(), sub.data());
  EXPECT_EQ(sub->partsBuilt(), 3);
  EXPECT_TRUE(sub->isVisible());
  // Each of the three parts must show up in a turn of its own. Fewer matches would mean that parts
  // were run together.
  EXPECT_EQ(turns.filter(QStringLiteral("in sub-page part built")).size(), 3) << turns.join(u'\n').toStdString();
  where->pop();
  settle();

  QPointer<PartedPage> gone = deferred();
  shell_->pushSubPage(gone);
  // The page is deleted while its push is still waiting for the parts. The shell must notice that
  // it is gone and not push a dead pointer.
  delete gone.data();
  // Eight rounds are more than three parts need, so a push that was wrongly kept would have
  // happened by now.
  settle(8);
  EXPECT_EQ(where->depth(), depth);
}

TEST_F(ShellTest, ANewLanguageClosesTheSubPagesOverTheWholeNarrowWindow) {
  build(560);
  shell_->toPage(L::tools);
  settle();
  QPointer<QLabel> first = new QLabel(QStringLiteral("settings"));
  QPointer<QLabel> second = new QLabel(QStringLiteral("language"));
  shell_->pushSubPage(first);
  shell_->pushSubPage(second);
  // The shell itself is the lowest entry, so two sub-pages make a depth of 3.
  ASSERT_EQ(window_->rootNavigator()->depth(), 3);

  emit localeNotifier().localeChanged(QStringLiteral("zh_CN"));
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(window_->rootNavigator()->depth(), 1);
  // The shell must survive the change of language. Just the pages above it are closed.
  EXPECT_EQ(window_->rootNavigator()->top(), shell_);
  EXPECT_EQ(shell_->pageHost()->labelValue(), L::tools);
  // Widening afterwards moves nothing that was closed.
  window_->resize(1100, 720);
  settle();
  EXPECT_EQ(shell_->pageHost()->navigatorFor(L::tools)->depth(), 1);
}

// The label does not change with this tap, so the shell has to react to the tap itself and not to
// a change in the state.
TEST_F(ShellTest, TappingTheCurrentDestinationClosesItsSubPagesInWideViews) {
  build(1100);
  shell_->pushSubPage(new QLabel(QStringLiteral("sub")));
  PageNavigator* navigator = shell_->pageHost()->navigatorFor(L::dashboard);
  ASSERT_EQ(navigator->depth(), 2);
  shell_->handleNavigationTap(L::dashboard);
  EXPECT_EQ(navigator->depth(), 1);
  EXPECT_EQ(state_.currentPageLabelProvider.value(), L::dashboard);
}

// In the narrow view the sub-page covers the shell. Switching the page without closing it would
// leave the shop hidden beneath.
TEST_F(ShellTest, OpenShopClosesRootPagesAndSwitches) {
  build(560);
  shell_->pushSubPage(new QLabel(QStringLiteral("sub")));
  ASSERT_EQ(window_->rootNavigator()->depth(), 2);
  shell_->openShop();
  settle();
  EXPECT_EQ(window_->rootNavigator()->depth(), 1);
  EXPECT_EQ(state_.currentPageLabelProvider.value(), L::shop);
}

// Three backs take one layer each: the popup, then the sub-page, then the exit hook. The depth and
// the recorded exits are checked after each, so that no press does two steps.
TEST_F(ShellTest, BackClosesTheLayerThenTheSubPageThenHandsOver) {
  build(1100);
  shell_->pushSubPage(new QLabel(QStringLiteral("sub")));
  PageNavigator* navigator = shell_->pageHost()->navigatorFor(L::dashboard);
  QPointer<PopupRoute> popup =
      openPopupMenu(shell_->rail()->destinations().first(), {{QStringLiteral("a"), std::nullopt, [] {}}});
  settle();
  ASSERT_TRUE(popup);

  EXPECT_EQ(waitRethrow(shell_->handleBack()), BackDispatchOutcome::completed);
  settle();
  // The popup may be deleted or just hidden by now, so either is accepted.
  EXPECT_TRUE(!popup || !popup->isVisible());
  EXPECT_EQ(navigator->depth(), 2);
  EXPECT_TRUE(exits_.isEmpty());

  waitRethrow(shell_->handleBack());
  EXPECT_EQ(navigator->depth(), 1);
  EXPECT_TRUE(exits_.isEmpty());

  waitRethrow(shell_->handleBack());
  // The hook is reached when nothing is left to close, and it is told the place the back came
  // from.
  EXPECT_EQ(exits_, QStringList{QStringLiteral("home-root")});
}

// The proxies page, among others, wraps its frame in a widget of its own,
// and in the client the shell sits inside the sign-in gate's view: back
// still ends the search first instead of leaving the client.
class BackSearchTest : public ShellFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(BackSearchTest, BackEndsTheSearchOfAPageThatWrapsItsFrame) {
  // The parameter puts the shell inside the gate, whose own hidden page frame comes first among
  // the children. A lookup that takes the first frame it meets would end the wrong search.
  build(1100, true, false, GetParam());
  // The sub-page is a plain widget and the frame sits one level deeper, so the shell cannot just
  // cast the navigator's top to a page frame.
  auto* page = new QWidget;
  auto* frame = new PageScaffold(QStringLiteral("Proxies"), new QLabel(QStringLiteral("lines")), page);
  auto* box = new QVBoxLayout(page);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(frame);
  QStringList queries;
  frame->setSearchOptions(PageSearchOptions{[&queries](const QString& q) { queries << q; }});
  shell_->pushSubPage(page);
  settle();
  frame->startSearch();
  frame->searchField()->setText(QStringLiteral("01"));
  ASSERT_TRUE(frame->isSearching());

  waitRethrow(shell_->handleBack());
  settle();
  EXPECT_FALSE(frame->isSearching());
  EXPECT_FALSE(queries.isEmpty());
  EXPECT_EQ(queries.last(), QString());
  // The first back is used up by the search, so the page stays. The second one closes it.
  EXPECT_EQ(shell_->pageHost()->navigatorFor(L::dashboard)->depth(), 2);
  EXPECT_TRUE(exits_.isEmpty());

  waitRethrow(shell_->handleBack());
  EXPECT_EQ(shell_->pageHost()->navigatorFor(L::dashboard)->depth(), 1);
  EXPECT_TRUE(exits_.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(ShellPlaces, BackSearchTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InsideTheGate" : "AtTheRoot"; });

// The sub-page must not appear in the destination's own navigator as well, or a second back would
// be needed to leave it.
TEST_F(ShellTest, NarrowSubPagesSitOnTheRootNavigatorAndBackPopsThem) {
  build(560);
  shell_->pushSubPage(new QLabel(QStringLiteral("sub")));
  EXPECT_EQ(window_->rootNavigator()->depth(), 2);
  EXPECT_EQ(shell_->pageHost()->navigatorFor(L::dashboard)->depth(), 1);
  waitRethrow(shell_->handleBack());
  EXPECT_EQ(window_->rootNavigator()->depth(), 1);
  waitRethrow(shell_->handleBack());
  EXPECT_EQ(exits_.size(), 1);
}

// A page opened narrow stays full-window no longer than the window stays
// narrow: widened, it moves beside the rail, and what it opens next has the
// rail and a way back.
TEST_F(ShellTest, WideningMovesANarrowSubPageBesideTheRail) {
  build(560);
  auto* advanced = new PageScaffold(QStringLiteral("advanced"), new QLabel(QStringLiteral("body")));
  advanced->setShowBack(true);
  shell_->pushSubPage(advanced);
  ASSERT_EQ(window_->rootNavigator()->depth(), 2);
  window_->resize(1100, 700);
  settle();
  PageNavigator* navigator = shell_->pageHost()->navigatorFor(L::dashboard);
  EXPECT_EQ(window_->rootNavigator()->depth(), 1);
  EXPECT_EQ(window_->rootNavigator()->top(), shell_);
  ASSERT_EQ(navigator->depth(), 2);
  // It is the same widget, moved from one navigator to the other, so its contents and state are
  // kept.
  EXPECT_EQ(navigator->top(), advanced);
  EXPECT_TRUE(shell_->rail()->isVisible());
  shell_->pushSubPage(new QLabel(QStringLiteral("opened from it")));
  // A page opened after the widening joins the one that was moved, so both lie in a single stack
  // and back walks through them in order.
  EXPECT_EQ(navigator->depth(), 3);
  waitRethrow(shell_->handleBack());
  EXPECT_EQ(navigator->top(), advanced);
  // The arrow was set up while the page lay on the window's navigator. It has to act on the
  // navigator that holds the page now.
  QTest::mouseClick(advanced->leadingButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(navigator->depth(), 1);
  EXPECT_TRUE(exits_.isEmpty());
}

// Escape and Alt+Left go back in either layout, also with the focus inside a page frame.
struct BackKeyCase {
  int width;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
};

class BackKeyTest : public ShellFixture, public ::testing::WithParamInterface<BackKeyCase> {};

TEST_P(BackKeyTest, PopsTheSubPage) {
  const BackKeyCase c = GetParam();
  build(c.width);
  auto* sub = new PageScaffold(QStringLiteral("sub"), new QLabel(QStringLiteral("body")));
  sub->setShowBack(true);
  shell_->pushSubPage(sub);
  settle();
  // The limit is that of the layout: above 600 sub-pages lie in the destination's navigator,
  // otherwise in the window's.
  PageNavigator* navigator = c.width > 600 ? shell_->pageHost()->navigatorFor(L::dashboard) : window_->rootNavigator();
  ASSERT_EQ(navigator->depth(), 2);
  // Puts the focus on a button inside the frame, so the key has to find its way up to the shell
  // from there.
  sub->leadingButton()->setFocus();
  // A platform that does not activate the window reports no focus widget. The key then goes to the
  // window itself.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window_.get(), c.key, c.modifiers);
  settle();
  EXPECT_EQ(navigator->depth(), 1);
  EXPECT_TRUE(exits_.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Keys, BackKeyTest,
                         ::testing::Values(BackKeyCase{1100, Qt::Key_Escape, Qt::NoModifier},
                                           BackKeyCase{1100, Qt::Key_Left, Qt::AltModifier},
                                           BackKeyCase{560, Qt::Key_Escape, Qt::NoModifier},
                                           BackKeyCase{560, Qt::Key_Left, Qt::AltModifier}));

// A page that asks before it goes: each back is held while it says no.
class GuardedPage : public QLabel, public PageLeaveGuard {
 public:
  GuardedPage() : QLabel(QStringLiteral("guarded")) {}
  bool mayLeave() override {
    ++asked;
    return allow;
  }
  bool allow = false;
  int asked = 0;
};

TEST_F(ShellTest, APageThatHoldsTheBackKeepsItsPlaceUntilItLetsGo) {
  build(1100);
  auto* page = new GuardedPage;
  shell_->pushSubPage(page);
  PageNavigator* navigator = shell_->pageHost()->navigatorFor(L::dashboard);
  // One back comes from the call and one from the Escape key. Both must ask, which makes two
  // questions, and neither may fall through to the exit hook.
  waitRethrow(shell_->handleBack());
  QTest::keyClick(window_.get(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(navigator->depth(), 2);
  EXPECT_EQ(page->asked, 2);
  EXPECT_TRUE(exits_.isEmpty()) << "a held back is taken, not handed on";
  page->allow = true;
  waitRethrow(shell_->handleBack());
  EXPECT_EQ(navigator->depth(), 1);
  // Tab re-taps and the shop still close everything without asking.
  auto* again = new GuardedPage;
  shell_->pushSubPage(again);
  // Closing everything at once goes past the guard. The count stays 0 although this page would
  // have refused.
  navigator->popUntilRoot();
  EXPECT_EQ(navigator->depth(), 1);
  EXPECT_EQ(again->asked, 0);
}

TEST_F(ShellTest, ASubPageBackArrowPopsIt) {
  build(1100);
  auto* sub = new PageScaffold(QStringLiteral("sub"), new QLabel(QStringLiteral("body")));
  sub->setShowBack(true);
  shell_->pushSubPage(sub);
  QTest::mouseClick(sub->leadingButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(shell_->pageHost()->navigatorFor(L::dashboard)->depth(), 1);
  EXPECT_TRUE(exits_.isEmpty());
}

// Pages that pop themselves on their back arrow (the split-payment and
// seat-purchase pages): the shell does not step back a second time.
class SelfPoppingPage : public PageScaffold {
 public:
  SelfPoppingPage() : PageScaffold(QStringLiteral("self"), new QLabel(QStringLiteral("body"))) {
    setShowBack(true);
    // Connected in the constructor and so ahead of any connection made when the page is pushed. Qt
    // calls slots in the order of connection, so the page has already popped itself when a later
    // handler runs.
    connect(this, &PageScaffold::backRequested, this, [this] {
      // The navigator is looked up at the time of the click, as the page has none when it is
      // built. The check for the top keeps it from popping a different page.
      if (PageNavigator* navigator = PageNavigator::of(parentWidget()); navigator && navigator->top() == this)
        navigator->pop();
    });
  }
};

class OneBackOneStepTest : public ShellFixture, public ::testing::WithParamInterface<int> {};

TEST_P(OneBackOneStepTest, APageThatLeavesByItselfIsTheOnlyStep) {
  build(GetParam());
  auto* first = new PageScaffold(QStringLiteral("first"), new QLabel(QStringLiteral("body")));
  first->setShowBack(true);
  shell_->pushSubPage(first);
  auto* self = new SelfPoppingPage;
  shell_->pushSubPage(self);
  settle();
  PageNavigator* navigator =
      GetParam() > 600 ? shell_->pageHost()->navigatorFor(L::dashboard) : window_->rootNavigator();
  // Two sub-pages are stacked so that a double step shows: it would end at depth 1, with the first
  // page gone too.
  ASSERT_EQ(navigator->depth(), 3);
  QTest::mouseClick(self->leadingButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(navigator->depth(), 2);
  EXPECT_EQ(navigator->top(), first);
  EXPECT_TRUE(exits_.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Widths, OneBackOneStepTest, ::testing::Values(1100, 560),
                         [](const auto& info) { return info.param > 600 ? "Wide" : "Narrow"; });

TEST_F(ShellTest, AThrowingHandOverIsAbandonedAndLogged) {
  build(1100);
  throwOnExit_ = true;
  LogCapture logs;
  // The exception must not reach the caller. The press ends as abandoned, and the window stays
  // open because the hook's work may be half done.
  EXPECT_EQ(waitRethrow(shell_->handleBack()), BackDispatchOutcome::abandoned);
  EXPECT_TRUE(logs.contains("[back-nav] home-root dispatch threw after an indeterminate amount of work; "
                            "back handling for this press is abandoned",
                            LogLevel::warning));
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(ShellTest, TheRecoveryBannerStaysDismissedForTheProcess) {
  build(1100);
  // The notice comes from the context's services and the banner from the shell, so a report made
  // here reaches the banner without a direct call.
  auto& notice = home_.context().service<SettingsRecoveryNotice>();
  auto* banner = shell_->findChild<SettingsRecoveryNoticeBanner*>();
  ASSERT_NE(banner, nullptr);
  EXPECT_FALSE(banner->isVisible());

  // The flag is false for this path, so the banner stays hidden. The report is still counted, as
  // the totals at the end show.
  notice.report({{QStringLiteral("appSetting.locale"), false}});
  EXPECT_FALSE(banner->isVisible());
  notice.report({{QStringLiteral("networkProps"), true}});
  settle();
  EXPECT_TRUE(banner->isVisible());

  // Dismissing lasts across later reports. The next one would have opened the banner, yet it just
  // adds to the paths, which makes three reports and three paths.
  QTest::mouseClick(banner->dismissButton(), Qt::LeftButton);
  notice.report({{QStringLiteral("themeProps"), true}});
  settle();
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(notice.reportCount(), 3);
  EXPECT_EQ(notice.paths().size(), 3);
}

// A settings file that could not be read: the banner says what was kept and
// where the damaged file lies, in the interface's language.
TEST_F(ShellTest, TheBannerNamesWhatADamagedSettingsFileKeptAndWhereItLies) {
  build(1100);
  auto& notice = home_.context().service<SettingsRecoveryNotice>();
  auto* banner = shell_->findChild<SettingsRecoveryNoticeBanner*>();
  ASSERT_NE(banner, nullptr);
  const QString aside = home_.supportDir() + QStringLiteral("/shared_preferences.json.corrupt-1799000000000");
  notice.reportDamagedFile({aside, {"config", "config.excludeSSIDs", "config.patchClashConfig", "version"}});
  settle();
  EXPECT_TRUE(banner->isVisible());
  auto* text = banner->findChild<QLabel*>(QStringLiteral("settingsRecoveryNoticeText"));
  ASSERT_NE(text, nullptr);
  QString shown = text->text();
  // The shown text may hold zero-width spaces as places to break a long path. They are invisible
  // but would make the comparison fail.
  shown.remove(QChar(0x200B));
  EXPECT_EQ(shown, settingsFileDamageText(*notice.damagedFile()));
  EXPECT_TRUE(shown.contains(aside)) << shown.toStdString();
  // Without places to break, a long path would set the banner's minimum width and with it that of
  // the window.
  EXPECT_LE(banner->minimumSizeHint().width(), 1100) << "a long path wraps";
}

// Paths are compared by whole segments. The setting itself, its parent and the empty root path
// count, while vpnPropsX and vpn share just letters with it, and a path below the setting does not
// count either.
TEST(SettingsRecoveryNoticeTest, AccessControlIsAffectedByItsSubtreeAncestorsAndTheRoot) {
  const struct {
    const char* path;
    bool affected;
  } cases[] = {{"vpnProps.accessControlProps", true}, {"vpnProps", true}, {"", true},
               {"vpnProps.accessControlProps.mode", false}, {"vpnPropsX", false}, {"vpn", false}};
  for (const auto& c : cases) {
    // Reports add up within a notice, so each path needs a new one, or an affected case would
    // carry over into the next.
    SettingsRecoveryNotice notice;
    notice.report({{QString::fromLatin1(c.path), true}});
    EXPECT_EQ(notice.accessControlAffected(), c.affected) << c.path;
  }
  SettingsRecoveryNotice empty;
  // A report without entries is not counted, so a reader of the count does not take it for a
  // recovery.
  empty.report({});
  EXPECT_EQ(empty.reportCount(), 0);
}

}  // namespace
}  // namespace quorvex::test
