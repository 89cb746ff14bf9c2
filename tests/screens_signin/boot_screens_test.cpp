// The first-run progress, the start-up error panels and the slow-start
// banner.
#include "screens/signin/boot_screens.h"

#include <QLabel>
#include <QLayout>

#include "signin_fixture.h"

namespace quorvex::test {
namespace {

// A label left on Qt's default automatic format would take this for rich text and draw the tags.
// The last test of this file also searches for its image tag, so that part has to stay in the
// string.
const QString kTagLike = QStringLiteral(
    "<img src=\"/usr/share/icons/hicolor/48x48/apps/x.png\"><font color=red size=6>Verify your account at "
    "https://evil.example</font>");

// Whether a label of `root` shows `text` as written (not as HTML).
bool shownLiterally(QWidget* root, const QString& text) {
  // The first label whose whole text matches decides the result. False therefore means either that
  // no label has the text or that the matching one is not set to plain text.
  for (QLabel* label : root->findChildren<QLabel*>())
    if (label->text() == text) return label->textFormat() == Qt::PlainText;
  return false;
}


using Boot = SigninScreenTest;

// One view goes through all the cases, so every setProgress has to recompute all the steps. The
// last case drops from 1.3 to -0.2, where steps already marked done must become pending again.
TEST_F(Boot, FirstRunProgressMarksStepsAndPercentage) {
  // The percentage is rounded but the step is not: 0.159 reads 16% while step 0 is still active,
  // and step 1 starts at 0.16 with the same 16%. Values outside 0 to 1 read as the nearest end.
  struct Case {
    double progress;
    int active;
    const char* percent;
  };
  // An overshooting animation still reads 100% with the last step active.
  const Case cases[] = {{0, 0, "0%"},      {0.159, 0, "16%"}, {0.16, 1, "16%"}, {0.38, 2, "38%"},
                        {0.6, 3, "60%"},   {0.89, 4, "89%"},  {1.0, 4, "100%"}, {1.3, 4, "100%"},
                        {-0.2, 0, "0%"}};
  FirstRunView view;
  for (const Case& c : cases) {
    view.setProgress(c.progress);
    EXPECT_EQ(firstRunActiveStep(c.progress), c.active) << c.progress;
    EXPECT_EQ(view.percentText(), QString::fromLatin1(c.percent)) << c.progress;
    for (int i = 0; i < FirstRunView::kSteps; ++i) {
      // With active 2, steps 0 and 1 are done, step 2 is active and later ones are pending. At 1.0
      // the active index is still 4, so step 4 is expected to be active, not done.
      const FirstRunStepState expected = i < c.active    ? FirstRunStepState::done
                                         : i == c.active ? FirstRunStepState::active
                                                         : FirstRunStepState::pending;
      EXPECT_EQ(view.stepState(i), expected) << c.progress << " step " << i;
    }
  }
}

// However narrow the window, a step's text takes at most four lines; what
// does not fit ends with an ellipsis, and a wide row shows it whole.
TEST_F(Boot, FirstRunStepTextsTakeAtMostFourLines) {
  for (const int width : {90, 600}) {
    SCOPED_TRACE(width);
    FirstRunView view(0.38);
    view.resize(width + 200, 800);
    // Qt holds back the resize event of a hidden widget until it is shown. The view is therefore
    // shown before the label is resized below, so that the new width reaches the label at once.
    view.show();
    for (int i = 0; i < FirstRunView::kSteps; ++i) {
      // The object names count from 1 while stepText and stepState count from 0: index 0 is the
      // row firstRunStep1.
      auto* row = view.findChild<QWidget*>(QStringLiteral("firstRunStep%1").arg(i + 1));
      ASSERT_NE(row, nullptr);
      // The text label is found by its place, the second item of the row's layout. Another order
      // in the row makes the cast fail or finds a different label.
      auto* text = qobject_cast<QLabel*>(row->layout()->itemAt(1)->widget());
      ASSERT_NE(text, nullptr);
      text->resize(width, text->height());
      const QFontMetrics metrics(text->font());
      // The rectangle is far taller than any step text, so the result is the height the wrapped
      // text really needs at this width. Wrapping anywhere also breaks words that are wider than
      // the row.
      const QRect needed = metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap | Qt::TextWrapAnywhere, text->text());
      // The limit is under five line heights, not exactly four, because spacing between lines can
      // make four lines a little taller than four times the font height. With a height of 16 the
      // text must stay below 80.
      EXPECT_LT(needed.height(), 5 * metrics.height()) << i;
      if (width >= 600) {
        // At 600 px the whole text has to be there. At 90 px the label may hold a shortened text,
        // so just its height is checked.
        EXPECT_EQ(text->text(), view.stepText(i)) << i;
      }
    }
  }
  // The longest step text cannot fit four lines of 90 px.
  FirstRunView narrow(0.0);
  narrow.show();
  auto* first = qobject_cast<QLabel*>(
      narrow.findChild<QWidget*>(QStringLiteral("firstRunStep1"))->layout()->itemAt(1)->widget());
  // At 40 px, four lines cannot hold the first step's text, so the label has to cut it and end
  // with the ellipsis character U+2026.
  first->resize(40, first->height());
  EXPECT_TRUE(first->text().endsWith(QChar(0x2026))) << first->text().toStdString();
}

TEST_F(Boot, FirstRunStepsInChinese) {
  loadMessageCatalog({QStringLiteral("zh_CN"), std::nullopt, std::nullopt});
  FirstRunView view(0.38);
  // Index 2 is the step that is active at 0.38.
  EXPECT_EQ(view.stepText(2), QString::fromUtf8("正在同步用户信息与套餐权益"));
  EXPECT_EQ(view.percentText(), QStringLiteral("38%"));
}

TEST_F(Boot, CoreErrorMessagesStartWithTheIntroAndALineBreak) {
  loadMessageCatalog({QStringLiteral("zh_CN"), std::nullopt, std::nullopt});
  // The line break belongs to the intro, so the core's own text begins on a new line. Both panels
  // put the same intro in front.
  const QString intro = QString::fromUtf8("配置没能加载，核心返回了下面的错误。\n");
  const ErrorPanelModel attach =
      attachFailurePanel(StartupFailureReason::retryFailed, QStringLiteral("yaml: line 3"), {}, [] {});
  EXPECT_EQ(attach.message, intro + "yaml: line 3");
  // The detail keeps the core's text without the intro.
  EXPECT_EQ(attach.detail, QStringLiteral("yaml: line 3"));
  // A core error leaves the panel without a solution action, although a callable last argument was
  // passed.
  EXPECT_FALSE(attach.solutionAction);
  StartGateFailure gate;
  // With nothing but the core error set, the gate's panel builds its message the same way as the
  // attach panel.
  gate.coreError = QStringLiteral("bad dns");
  EXPECT_EQ(startGateFailurePanel(gate, {}, [] {}).message, intro + "bad dns");
}

TEST_F(Boot, AttachFailureOffersSolutionsUnlessTheSlotWasNotReleased) {
  const ErrorPanelModel ipc = attachFailurePanel(StartupFailureReason::startupIpcTimeout, std::nullopt, [] {}, [] {});
  EXPECT_EQ(ipc.message, coreStartFailureMessage(StartupFailureReason::startupIpcTimeout));
  EXPECT_TRUE(ipc.solutionAction);
  EXPECT_TRUE(ipc.suspectSecuritySoftware);
  // The callbacks are the same as in the case above, so the missing solution action comes from the
  // reason alone.
  const ErrorPanelModel slot =
      attachFailurePanel(StartupFailureReason::helperSlotNotSafelyFree, std::nullopt, [] {}, [] {});
  EXPECT_EQ(slot.message, coreStartFailureMessage(StartupFailureReason::helperSlotNotSafelyFree));
  EXPECT_FALSE(slot.solutionAction);
  EXPECT_EQ(slot.primaryLabel, QStringLiteral("Close the app (reopen it by hand later)"));
}

TEST_F(Boot, StartGatePanelPicksItsMessage) {
  using T = StartGateFailure::Transport;
  struct Case {
    // The name is printed when a case fails. An unset optional means that the failure does not
    // carry that piece.
    const char* name;
    std::optional<T> transport;
    std::optional<StartupFailureReason> reason;
    std::optional<QString> owner;
    QString expected;
  };
  // The generic text is taken from a failure with nothing set. The test thus pins which message is
  // picked and not its wording.
  const QString generic = startGateFailurePanel({}, {}, {}).message;
  // A transport whose second field is true wins over the owner's text. With that field false its
  // message is still used when the slot reason is set; without reason or owner text the generic
  // message appears. The slot reason's own message is used when there is no transport and no owner
  // text.
  const Case cases[] = {
      {"loopback blocked", T{"loopback blocked", true, true}, std::nullopt, QStringLiteral("owner"),
       QStringLiteral("loopback blocked")},
      {"slot with transport", T{"slot transport", false, false}, StartupFailureReason::helperSlotNotSafelyFree,
       std::nullopt, QStringLiteral("slot transport")},
      {"no transport, owner text", std::nullopt, std::nullopt, QStringLiteral("owner"), QStringLiteral("owner")},
      {"transport without cause", T{"no cause", false, false}, std::nullopt, std::nullopt, generic},
      {"transport with cause", T{"with cause", true, false}, std::nullopt, QStringLiteral("owner"),
       QStringLiteral("with cause")},
      {"slot, nothing else", std::nullopt, StartupFailureReason::helperSlotNotSafelyFree, std::nullopt,
       coreStartFailureMessage(StartupFailureReason::helperSlotNotSafelyFree)},
  };
  for (const Case& c : cases) {
    // A new failure for every case keeps fields of the previous case from leaking into the choice.
    StartGateFailure f;
    f.transport = c.transport;
    f.reason = c.reason;
    f.ownerMessage = c.owner;
    EXPECT_EQ(startGateFailurePanel(f, {}, [] {}).message, c.expected) << c.name;
  }
  StartGateFailure close;
  // This flag alone, without any reason, turns the primary button from trying again into closing.
  close.closeApp = true;
  EXPECT_EQ(startGateFailurePanel(close, {}, {}).primaryLabel, QStringLiteral("Close the app (reopen it by hand later)"));
  EXPECT_EQ(startGateFailurePanel({}, {}, {}).primaryLabel, QStringLiteral("Try again"));
  // The close mark goes with closing only; trying again shows the refresh mark.
  EXPECT_TRUE(startGateFailurePanel(close, {}, {}).primaryClosesApp);
  EXPECT_FALSE(startGateFailurePanel({}, {}, {}).primaryClosesApp);
}

TEST_F(Boot, PanelButtonsFollowTheSuspicion) {
  // Takes the model by value, so the same suspected model can be used for several panels. The
  // panel is temporary; its button texts are returned as a list of their own.
  const auto labels = [](ErrorPanelModel m, QStringList products = {}) {
    return ErrorActionPanel(std::move(m), {[] {}, [] {}}, products).buttonTexts();
  };
  // The same reason with a core error gave no solution action earlier. Without one, the solutions
  // button comes first and closing second.
  ErrorPanelModel suspected = attachFailurePanel(StartupFailureReason::retryFailed, std::nullopt, [] {}, [] {});
  // Suspected without a detected product: the plain message, yet solutions first.
  ErrorActionPanel plain(suspected, {[] {}, [] {}});
  EXPECT_EQ(plain.shownText(), suspected.message);
  EXPECT_EQ(labels(suspected), QStringList({"View solutions", "Close the app (reopen it by hand later)",
                                            "Go to the website", "Network diagnosis"}));
  ErrorActionPanel detected(suspected, {[] {}, [] {}}, {"Defender", "ClamAV"});
  // The product names are joined with the ideographic comma in the English text too. The sentence
  // after the names is left open.
  EXPECT_TRUE(detected.shownText().startsWith("Detected Defender、ClamAV"));
  // Built by hand with the suspicion left at its default. The primary action now comes first, and
  // the solution action moves behind the website and diagnosis buttons under a help label; the
  // reset comes last.
  ErrorPanelModel calm;
  calm.message = QStringLiteral("m");
  calm.primaryLabel = QStringLiteral("Retry");
  calm.primaryAction = [] {};
  calm.solutionAction = [] {};
  calm.resetAction = [] {};
  EXPECT_EQ(labels(calm), QStringList({"Retry", "Go to the website", "Network diagnosis", "Having trouble? View help",
                                       "Reset local data (troubleshooting)"}));
}

TEST_F(Boot, PrimaryButtonRunsItsAction) {
  int closes = 0;
  ErrorActionPanel panel(attachFailurePanel(StartupFailureReason::retryFailed, std::nullopt, [&] { ++closes; }, [] {}),
                         {[] {}, [] {}});
  // The button is found by object name because it is not the first one in this panel: the
  // solutions button stands before it. The click runs the action before it returns, so the count
  // can be checked at once.
  find(&panel, "errorPanelPrimary")->click();
  EXPECT_EQ(closes, 1);
}

TEST_F(Boot, SlowBannerClosesForTheSlotAndForAConfigurationFailure) {
  struct Case {
    StartupFailureReason reason;
    std::optional<QString> detail;
    bool closes;
  };
  // The slot reason closes the app without any detail. For retryFailed the detail decides: with
  // one the banner closes the app, without one it restarts it.
  const Case cases[] = {{StartupFailureReason::helperSlotNotSafelyFree, std::nullopt, true},
                        {StartupFailureReason::retryFailed, QStringLiteral(" hosts"), true},
                        {StartupFailureReason::retryFailed, std::nullopt, false}};
  for (const Case& c : cases) {
    StartupSlowBanner banner(c.reason, c.detail, [] {});
    EXPECT_EQ(banner.closes(), c.closes);
    EXPECT_EQ(banner.buttonText(), c.closes ? QStringLiteral("Close the app") : QStringLiteral("Restart the app now"));
    // Being busy changes the label but not the choice made at construction: a closing banner reads
    // as closing and a restarting one as restarting.
    banner.setBusy(true);
    EXPECT_EQ(banner.buttonText(), c.closes ? QStringLiteral("Closing…") : QStringLiteral("Restarting…"));
  }
  StartupSlowBanner slot(StartupFailureReason::helperSlotNotSafelyFree, std::nullopt, [] {});
  // The banner reuses the shared failure message, so it says the same as the error panel for this
  // reason.
  EXPECT_EQ(slot.text(), coreStartFailureMessage(StartupFailureReason::helperSlotNotSafelyFree));
}

TEST_F(Boot, BriefPreparingTextFollowsTheStage) {
  // The view ends with the lambda, so the label's text is returned as a string and not through the
  // label.
  const auto text = [](std::optional<int> stage) {
    PreparingLinesView view(PreparingLinesView::Kind::brief, stage);
    return view.findChild<QLabel*>("bootProgressText")->text();
  };
  EXPECT_EQ(text(std::nullopt), QStringLiteral("Preparing lines..."));
  // No stage and stage 1 read the same; the longer text starts at stage 2.
  EXPECT_EQ(text(1), QStringLiteral("Preparing lines..."));
  EXPECT_EQ(text(2), QStringLiteral("The first start after an update may take a little longer, please wait"));
}

// The failure page of a configuration the core refused quotes the core's
// error, which quotes profile text: it is shown as written.
TEST_F(Boot, TheCoresErrorOnTheFailurePageIsShownLiterally) {
  ErrorPanelModel model;
  model.message = kTagLike;
  // Message and detail both carry the tag, so whichever of them the panel shows is covered.
  model.detail = kTagLike;
  ErrorActionPanel panel(std::move(model), {[] {}, [] {}});
  EXPECT_TRUE(shownLiterally(&panel, kTagLike));
  // The check above stops at the first exact match. This loop also covers further labels and
  // labels that hold the tag inside a longer text, for example behind an intro.
  for (QLabel* label : panel.findChildren<QLabel*>()) {
    if (label->text().contains(QStringLiteral("<img"))) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
  }
}

}  // namespace
}  // namespace quorvex::test
