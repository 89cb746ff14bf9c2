// Toasts one after another with their durations, removal, actions and the
// overlay card; the page message bar.
#include <QLabel>

#include "kit_fixture.h"
#include "support/log_capture.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/toast/toast_overlay.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

class ToastTest : public test::KitTest {
 protected:
  // Gives an empty string when nothing is shown, so comparisons never call first() on an empty
  // list.
  QString shownText() const { return host.shown().isEmpty() ? QString() : host.shown().first().text; }
  ToastHost host;
};

// Silent toasts: a logged line arms the log writer's flush on the same clock,
// and its worker's answer comes back when the machine lets it, so the count
// of timers left would not be the host's alone.
TEST_F(ToastTest, ToastsFollowOneAnotherEachForItsDurationFromShowing) {
  // With no duration given a toast lasts 3000 ms: this one ends after 1000 + 1999 + 1 ms.
  host.addToast("first", std::nullopt, true);
  clock->advance(1000ms);
  host.addToast("second", std::nullopt, true, 5000ms);
  host.addToast("third", std::nullopt, true);
  EXPECT_EQ(shownText(), "first");
  // The shown toast is not counted as pending, only the two behind it.
  EXPECT_EQ(host.pendingCount(), 2);
  // Posting while one is shown does not restart its timer.
  clock->advance(1999ms);
  EXPECT_EQ(shownText(), "first");
  clock->advance(1ms);
  EXPECT_EQ(shownText(), "second");
  // The 5000 ms run from showing, not from posting. The second toast was posted at 1000 ms and
  // shown at 3000 ms, so it is still up at 7999 ms; counted from posting it would have gone at
  // 6000 ms.
  clock->advance(4999ms);
  EXPECT_EQ(shownText(), "second");
  clock->advance(1ms);
  EXPECT_EQ(shownText(), "third");
  clock->advance(3000ms);
  EXPECT_TRUE(host.shown().isEmpty());
  EXPECT_FALSE(host.busy());
  EXPECT_EQ(clock->activeTimerCount(), 0);
}

TEST_F(ToastTest, EmptyTextSilentAndLogLines) {
  test::LogCapture logs;
  host.addToast("");
  EXPECT_TRUE(host.shown().isEmpty());
  host.addToast("quiet", std::nullopt, true);
  host.addToast("loud");
  EXPECT_EQ(shownText(), "quiet");
  EXPECT_FALSE(logs.contains("message: quiet"));
  // The line is written on posting: "loud" is still waiting behind "quiet" at this point.
  EXPECT_TRUE(logs.contains("message: loud"));
  // A count of one also shows that the empty text left no line.
  EXPECT_EQ(logs.count("message: "), 1);
}

TEST_F(ToastTest, EqualTextsGetTheirOwnIdsAndShowInTurn) {
  host.addToast("same");
  host.addToast("same");
  const QString firstId = host.shown().first().id;
  // The id has the form of a random (version 4) UUID without braces: the third group starts with 4
  // and the fourth with 8, 9, a or b.
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                  .match(firstId)
                  .hasMatch());
  clock->advance(3000ms);
  ASSERT_EQ(host.shown().size(), 1);
  // The texts are equal, so only the id can prove that the second toast has replaced the first.
  EXPECT_NE(host.shown().first().id, firstId);
}

TEST_F(ToastTest, HideCurrentRemoveAndActionEndAToastEarly) {
  int pressed = 0;
  host.addToast("one", ToastAction{"重试", [&] { ++pressed; }});
  host.addToast("two");
  host.addToast("three");
  // Removing a waiting toast leaves the shown one alone.
  host.addToast("four");
  host.removeToast(QString());
  const auto before = host.pendingCount();
  // Pressing the action runs the callback and ends the toast at once. The next one moves from
  // waiting to shown, so the pending count drops by one.
  host.pressAction(host.shown().first().id);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(shownText(), "two");
  EXPECT_EQ(host.pendingCount(), before - 1);
  host.hideCurrent();
  EXPECT_EQ(shownText(), "three");
  // "three" gets its full 3000 ms from the moment hideCurrent() brought it up.
  clock->advance(2999ms);
  EXPECT_EQ(shownText(), "three");
  clock->advance(1ms);
  EXPECT_EQ(shownText(), "four");
}

TEST_F(ToastTest, ShowToastNeedsTheServiceAndDropsTextWhileNoHostIsSet) {
  // The composition installs the service; a call without it is a wiring
  // fault that must not pass silently.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifndef NDEBUG
  // This check must come before the service is first requested below. The threadsafe style runs
  // the death test in a freshly started copy of the program, since forking a process with threads
  // is risky. Debug builds die with the service's name in the message, others throw.
  EXPECT_DEATH(showToast("nobody installed"), "ToastService");
#else
  EXPECT_THROW(showToast("nobody installed"), std::logic_error);
#endif
  // Requesting the service installs it. From here showToast() no longer fails, but with no host
  // set it has nowhere to put the text.
  context.service<ToastService>();
  showToast("nobody listens");
  context.service<ToastService>().setHost(&host);
  showToast("heard");
  // "heard" is shown straight away, so the earlier text was dropped and not kept for the host.
  EXPECT_EQ(shownText(), "heard");
}

TEST_F(ToastTest, OverlayCardWidthTextLinesAndActionButton) {
  ToastOverlay overlay(&host, window.get());
  window->resize(600, 400);
  bool ran = false;
  host.addToast("a short line", ToastAction{"Undo", [&] {
                                              // The card is gone before the action runs.
                                              EXPECT_TRUE(host.shown().isEmpty());
                                              ran = true;
                                            }});
  settle();
  ASSERT_NE(overlay.card(), nullptr);
  EXPECT_EQ(overlay.card()->width(), 500);
  // The card is 500 wide and its right edge stays 12 from the window's, so in a 600 wide window it
  // spans 88 to 588.
  EXPECT_EQ(overlay.card()->mapTo(window.get(), QPoint(500, 0)).x(), 600 - 12);
  EXPECT_EQ(overlay.card()->mapTo(window.get(), QPoint(0, 0)).y(), 40 + 8);
  EXPECT_GE(overlay.card()->height(), 54);
  click(overlay.card()->actionButton());
  EXPECT_TRUE(ran);

  window->resize(300, 400);
  host.addToast(QString("word ").repeated(80));
  settle();
  ASSERT_NE(overlay.card(), nullptr);
  // In a narrow window the card shrinks to leave 12 on both sides: 300 - 24 = 276.
  EXPECT_EQ(overlay.card()->width(), 300 - 24);
  const QString text = overlay.card()->label()->text();
  // Two line breaks make three lines; the rest of the 80 words is cut and replaced by an ellipsis.
  EXPECT_EQ(text.count(u'\n'), 2);
  EXPECT_TRUE(text.endsWith(QChar(0x2026)));
}

TEST_F(ToastTest, SwipingTheCardAwayShowsTheNextAndASmallDragSnapsBack) {
  ToastOverlay overlay(&host, window.get());
  host.addToast("first");
  host.addToast("second");
  settle();
  ToastCard* card = overlay.card();
  QTest::mousePress(card, Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseMove(card, QPoint(40, 20));
  // A drag of 20 pixels is too short to dismiss the card, so it returns to its place and the toast
  // stays.
  QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(40, 20));
  EXPECT_EQ(shownText(), "first");
  EXPECT_EQ(card->x(), 16);
  QTest::mousePress(card, Qt::LeftButton, {}, QPoint(20, 20));
  // The release is 300 pixels from the press with no move between them, so the release position
  // alone must be enough to dismiss the card.
  QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(20 + 300, 20));
  EXPECT_EQ(shownText(), "second");
  settle();
  // The old card may be deleted by now, so its pointer is only compared, never followed.
  EXPECT_NE(overlay.card(), card);
}

TEST_F(ToastTest, MessageBarShowsForItsDurationAndRunsItsAction) {
  QWidget page(window.get());
  page.resize(700, 500);
  // The bar is declared after the page and is therefore destroyed first, while the page it was
  // given still exists.
  PageMessageBar bar(&page, clock);
  bar.showMessage("saved");
  EXPECT_EQ(bar.text(), "saved");
  // isVisibleTo() asks about the button relative to the bar; isVisible() would also be false
  // merely because a parent is not shown.
  EXPECT_FALSE(bar.actionButton()->isVisibleTo(&bar));
  clock->advance(3999ms);
  EXPECT_EQ(bar.text(), "saved");
  clock->advance(1ms);
  EXPECT_EQ(bar.text(), "");

  int retried = 0;
  bar.showMessage("failed", MessageBarAction{"重试", [&] { ++retried; }}, 8000ms);
  clock->advance(5000ms);
  // The new message must cancel the old timer. The first message had 3000 of its 8000 ms left, yet
  // the second is still up 3999 ms later, just short of its default 4000 ms.
  bar.showMessage("failed again", MessageBarAction{"重试", [&] { ++retried; }});
  clock->advance(3999ms);
  EXPECT_EQ(bar.text(), "failed again");
  click(bar.actionButton());
  // One press counts once: the action of the replaced message does not run as well.
  EXPECT_EQ(retried, 1);
  EXPECT_EQ(bar.text(), "");
}

}  // namespace
}  // namespace quorvex
