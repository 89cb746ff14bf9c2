// The first-run tour over real widgets: which steps show, their counters
// and card placement, the marker written only on finish or skip, and one
// overlay for concurrent callers.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "l10n/localized_message.h"
#include "shell/navigation/onboarding_tour.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// Gives each test a shown window with three anchors and ports that read and write a plain member,
// so a test arranges the tour by hiding or moving anchors and by setting the marker. The ports
// capture this and are handed to a tour that each test builds itself.
class TourTest : public TempHomeTest {
 protected:
  TourTest() {
    // The card's buttons are compared with Chinese texts below, so the catalog has to be loaded
    // before a tour builds its cards.
    loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
    window_.resize(900, 700);
    for (const char* name : {"homeAnchorStart", "homeAnchorTun", "homeAnchorActions"}) {
      auto* anchor = new QWidget(&window_);
      anchor->setObjectName(QString::fromLatin1(name));
      // The anchor is placed before it joins the list, so the size is its index and the tops fall
      // at 40, 240 and 440.
      anchor->setGeometry(40, 40 + 200 * int(anchors_.size()), 120, 60);
      anchors_ << anchor;
    }
    // The window must be on screen before a tour runs, because an anchor that is not visible drops
    // its step.
    window_.show();
    ports_.findAnchor = [this](const QString& name) { return window_.findChild<QWidget*>(name); };
    ports_.readTourVersion = [this] { return marker_; };
    ports_.writeTourVersion = [this](qint64 v) { marker_ = v; };
  }
  QWidget window_;
  QList<QWidget*> anchors_;
  TourPorts ports_;
  // Zero stands for a tour not yet seen. Finishing, skipping or running on a television sets it to
  // 1.
  qint64 marker_ = 0;
};

TEST_F(TourTest, ASeenMarkerShowsNothing) {
  marker_ = 1;
  OnboardingTour tour(ports_);
  waitRethrow(tour.runTourSingleFlight(&window_));
  EXPECT_EQ(window_.findChild<CoachMarkOverlay*>(), nullptr);
}

TEST_F(TourTest, AMissingAnchorIsSkippedButTheCountersKeepTheirPlaces) {
  // The port still finds the hidden widget, so the step has to be dropped for its visibility and
  // not because the lookup failed.
  anchors_[1]->hide();  // the TUN control is not laid out
  OnboardingTour tour(ports_);
  auto running = tour.runTourSingleFlight(&window_);
  CoachMarkOverlay* overlay = tour.overlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->card()->counterText(), "1 / 3");
  EXPECT_EQ(overlay->card()->nextButton()->text(), "下一步");
  // One click goes from 1 / 3 to 3 / 3: the hidden second step is passed over, yet the total stays
  // 3. The button text follows the steps that are shown, so this card already offers to finish.
  QTest::mouseClick(overlay->card()->nextButton(), Qt::LeftButton);
  EXPECT_EQ(overlay->card()->counterText(), "3 / 3");
  EXPECT_EQ(overlay->card()->nextButton()->text(), "完成");
  // Reaching the last card is not enough. The marker changes with the click that closes it, so a
  // tour broken off here would show again.
  EXPECT_EQ(marker_, 0);
  QTest::mouseClick(overlay->card()->nextButton(), Qt::LeftButton);
  waitRethrow(std::move(running));
  EXPECT_EQ(marker_, 1);
}

TEST_F(TourTest, WithoutAnyAnchorNoOverlayAndNoMarker) {
  for (QWidget* anchor : anchors_) anchor->hide();
  OnboardingTour tour(ports_);
  waitRethrow(tour.runTourSingleFlight(&window_));
  EXPECT_EQ(tour.overlay(), nullptr);
  EXPECT_EQ(marker_, 0);
}

TEST_F(TourTest, SkipWritesTheMarkerAndReleasesEveryCaller) {
  OnboardingTour tour(ports_);
  auto first = tour.runTourSingleFlight(&window_);
  // Called while the first run is still open. It must join that run, and the single skip below has
  // to complete both futures, or the second wait would not return.
  auto second = tour.runTourSingleFlight(&window_);
  EXPECT_EQ(window_.findChildren<CoachMarkOverlay*>().size(), 1);
  QTest::mouseClick(tour.overlay()->skipButton(), Qt::LeftButton);
  waitRethrow(std::move(first));
  waitRethrow(std::move(second));
  EXPECT_EQ(marker_, 1);
}

TEST_F(TourTest, ATargetLowOnTheScreenGetsItsCardAbove) {
  anchors_[0]->move(40, 40);
  anchors_[2]->move(40, 620);
  const double screenHeight = 700;
  // The window's global top is added so that the limit lies 700 below the window's top wherever
  // the window was placed. The third target ends at 620 + 60 = 680, which leaves 20 pixels beneath
  // it, so its card goes above.
  const QList<ShownTourStep> steps = buildShownSteps(ports_, screenHeight + window_.mapToGlobal(QPoint()).y());
  ASSERT_EQ(steps.size(), 3);
  EXPECT_FALSE(steps[0].cardAbove);
  EXPECT_TRUE(steps[2].cardAbove);
  EXPECT_TRUE(steps[0].step.circle);
  EXPECT_EQ(steps[2].step.id, "tour_actions");
}

// On a short window the shortcuts lie below the fold of the dashboard's
// scroll area: the step scrolls them in, so the highlight has a target.
TEST_F(TourTest, AStepWhoseTargetIsScrolledAwayBringsItIntoView) {
  auto* area = new QScrollArea(&window_);
  area->setGeometry(0, 0, 900, 300);
  auto* content = new QWidget;
  content->resize(880, 1400);
  area->setWidget(content);
  anchors_[2]->setParent(content);
  // The area shows 300 pixels of a 1400 pixel content, so a target at 1200 starts far outside the
  // view.
  anchors_[2]->setGeometry(40, 1200, 120, 60);
  // Changing the parent hides a widget, so it must be shown again, or its step would be skipped
  // instead of scrolled to.
  anchors_[2]->show();
  area->show();
  OnboardingTour tour(ports_);
  auto running = tour.runTourSingleFlight(&window_);
  CoachMarkOverlay* overlay = tour.overlay();
  ASSERT_NE(overlay, nullptr);
  QTest::mouseClick(overlay->card()->nextButton(), Qt::LeftButton);
  QTest::mouseClick(overlay->card()->nextButton(), Qt::LeftButton);
  ASSERT_EQ(overlay->card()->counterText(), "3 / 3");
  // The area is a direct child of the window, so mapping the target to the window puts both
  // rectangles in the same coordinates.
  const QRect shown(anchors_[2]->mapTo(&window_, QPoint(0, 0)), anchors_[2]->size());
  EXPECT_TRUE(area->geometry().contains(shown)) << shown.y();
  // The card stays in the window beside its target, not over it.
  EXPECT_TRUE(window_.rect().contains(overlay->card()->geometry()));
  EXPECT_FALSE(overlay->card()->geometry().intersects(shown));
  overlay->skip();
  waitRethrow(std::move(running));
}

// A dialog already over the window (the block dialog at sign-in) keeps the
// tour for a later start: no overlay now and no seen marker.
TEST_F(TourTest, ADialogOverTheWindowKeepsTheTourForALaterStart) {
  auto* dialog = new DialogRoute(&window_, false);
  dialog->setCard(buildTipDialog(*dialog, QStringLiteral("Blocked"), QStringLiteral("Renew to go on")));
  dialog->show();
  ASSERT_TRUE(dialog->isVisible());
  OnboardingTour tour(ports_);
  waitRethrow(tour.runTourSingleFlight(&window_));
  EXPECT_EQ(window_.findChild<CoachMarkOverlay*>(), nullptr);
  EXPECT_EQ(marker_, 0);
  dialog->close(std::nullopt);
  QCoreApplication::processEvents();
  // The same tour object runs again. A run that ended without an overlay must not leave its
  // finished future behind for later callers.
  auto running = tour.runTourSingleFlight(&window_);
  ASSERT_NE(tour.overlay(), nullptr);
  tour.overlay()->skip();
  waitRethrow(std::move(running));
  EXPECT_EQ(marker_, 1);
}

TEST_F(TourTest, ATelevisionMarksTheTourSeenWithoutShowingIt) {
  // Set before the tour is built from the ports, as the tour receives them in its constructor.
  ports_.isLeanbackDevice = [] { return true; };
  OnboardingTour tour(ports_);
  waitRethrow(tour.runTourSingleFlight(&window_));
  EXPECT_EQ(tour.overlay(), nullptr);
  EXPECT_EQ(marker_, 1);
}

}  // namespace
}  // namespace quorvex::test
