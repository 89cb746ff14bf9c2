// Keyboard use of the rail: the early key handler notes the destination an
// activation key went down on, the keeper gives it the focus back after a
// page that grabbed the focus, and the second event of a key never reaches
// a rail destination. The keyboard-activatable control and a card's Arrow
// Right hand-off.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "shell/navigation/focus_scope.h"
#include "shell/navigation/navigation_bar.h"
#include "shell_fixture.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

using L = PageLabel;

// Records the key events that reach a widget.
class KeyRecorder : public QObject {
 public:
  using QObject::QObject;
  QList<QEvent::Type> seen;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) seen << event->type();
    return false;
  }
};

class FocusNavigationTest : public ShellFixture {
 protected:
  // A field in the shell that every page change grabs the focus for, as a
  // page that focuses its search field would.
  void grabFocusOnPageChange() {
    field_ = new QLineEdit(shell_);
    field_->show();
    grab_ = state_.currentPageLabelProvider.listen([this](const L&, const L&) { field_->setFocus(); });
  }
  NavigationDestination* destination(L label) {
    for (NavigationDestination* d : shell_->rail()->destinations())
      if (d->label() == label) return d;
    return nullptr;
  }

  QLineEdit* field_ = nullptr;
  ListenHandle grab_;
};

TEST_F(FocusNavigationTest, ActivationKeysOnTheRailSwitchThePageAndKeepTheFocusThere) {
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Select}) {
    SCOPED_TRACE(QKeySequence(key).toString().toStdString());
    state_.currentPageLabelProvider.set(L::dashboard);
    build(1100);
    grabFocusOnPageChange();
    NavigationDestination* shop = destination(L::shop);
    shop->setFocus();
    settle();
    QTest::keyClick(shop, key);
    settle();
    EXPECT_EQ(state_.currentPageLabelProvider.value(), L::shop);
    EXPECT_TRUE(shop->hasFocus());
    grab_.reset();
    window_.reset();
  }
}

TEST_F(FocusNavigationTest, AMouseClickLeavesTheFocusWhereThePagePutIt) {
  build(1100);
  grabFocusOnPageChange();
  QTest::mouseClick(destination(L::shop), Qt::LeftButton);
  settle();
  EXPECT_EQ(state_.currentPageLabelProvider.value(), L::shop);
  EXPECT_TRUE(field_->hasFocus());
}

// The focus ring is for the keyboard: a click leaves none behind, Tab and
// a key on the rail show it.
TEST_F(FocusNavigationTest, TheFocusRingFollowsTheKeyboardNotTheMouse) {
  build(1100);
  NavigationDestination* shop = destination(L::shop);
  NavigationDestination* tools = destination(L::tools);
  QTest::mouseClick(shop, Qt::LeftButton);
  settle();
  ASSERT_TRUE(shop->hasFocus());
  EXPECT_FALSE(shop->focusRingShown()) << "a click leaves no ring";
  tools->setFocus(Qt::TabFocusReason);
  settle();
  EXPECT_TRUE(tools->focusRingShown());
  QTest::mouseClick(shop, Qt::LeftButton);
  settle();
  EXPECT_FALSE(shop->focusRingShown());
  QTest::keyClick(shop, Qt::Key_Shift);
  settle();
  EXPECT_TRUE(shop->focusRingShown()) << "a key on the rail shows it";
}

TEST_F(FocusNavigationTest, TheSecondEventOfAKeyIsSwallowedOnTheRailOnly) {
  build(1100);
  NavigationDestination* tools = destination(L::tools);
  auto* onRail = new KeyRecorder(tools);
  tools->installEventFilter(onRail);
  tools->setFocus();
  QTest::keyClick(tools, Qt::Key_Space);
  settle();
  EXPECT_EQ(onRail->seen, QList<QEvent::Type>{QEvent::KeyPress});
  EXPECT_EQ(state_.currentPageLabelProvider.value(), L::tools);

  auto* field = new QLineEdit(shell_);
  field->show();
  auto* offRail = new KeyRecorder(field);
  field->installEventFilter(offRail);
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Space);
  EXPECT_EQ(offRail->seen, (QList<QEvent::Type>{QEvent::KeyPress, QEvent::KeyRelease}));
  EXPECT_EQ(field->text(), QStringLiteral(" "));
}

TEST_F(FocusNavigationTest, ThePendingActivationLastsOnlyToTheEndOfItsEvent) {
  build(1100);
  PageFocusPolicyScope* scope = shell_->focusScope();
  ASSERT_NE(scope, nullptr);
  auto* field = new QLineEdit(shell_);
  field->show();
  field->setFocus();
  QTest::keyPress(field, Qt::Key_Return);
  ASSERT_TRUE(scope->pendingActivation().has_value());
  EXPECT_EQ(scope->pendingActivation()->node, field);
  settle();
  EXPECT_FALSE(scope->pendingActivation().has_value());
  // Other keys are not noted.
  QTest::keyPress(field, Qt::Key_A);
  EXPECT_FALSE(scope->pendingActivation().has_value());
}

TEST_F(FocusNavigationTest, ANewerSelectionCancelsTheFocusReturn) {
  build(1100);
  grabFocusOnPageChange();
  NavigationDestination* shop = destination(L::shop);
  shop->setFocus();
  QTest::keyClick(shop, Qt::Key_Return);
  // Before the frame, a selection without a key (a tap) comes in.
  PageFocusPolicyScope::keeperOf(shop).runNavigation([this] { shell_->toPage(L::tools); });
  settle();
  EXPECT_EQ(state_.currentPageLabelProvider.value(), L::tools);
  EXPECT_TRUE(field_->hasFocus());
}

TEST_F(FocusNavigationTest, AFailingCallbackIsLoggedAndPassedOn) {
  build(1100);
  LogCapture logs;
  NavigationFocusKeeper& keeper = PageFocusPolicyScope::keeperOf(shell_->rail());
  EXPECT_THROW(keeper.runNavigation([] { throw std::runtime_error("no page"); }), std::runtime_error);
  EXPECT_TRUE(logs.contains("[focus-nav] navigation callback failed: ", LogLevel::warning));
  EXPECT_TRUE(logs.contains("no page"));
}

TEST_F(FocusNavigationTest, ScopeLookupsOutsideTheFrameFail) {
  build(1100);
  EXPECT_EQ(PageFocusPolicyScope::nearest(shell_->rail()), shell_->focusScope());
  EXPECT_TRUE(PageFocusPolicyScope::keeperOf(shell_->rail()).belongsToScope(shell_->rail()));
  QWidget outside;
  EXPECT_EQ(PageFocusPolicyScope::nearest(&outside), nullptr);
  for (const auto& lookup : {std::function<void()>([&] { PageFocusPolicyScope::policyOf(&outside); }),
                             std::function<void()>([&] { PageFocusPolicyScope::keeperOf(&outside); })}) {
    try {
      lookup();
      ADD_FAILURE() << "no error";
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(),
                   "PageFocusPolicyScope.policyOf/keeperOf called with a context that does not contain a "
                   "PageFocusPolicyScope.");
    }
  }
}

TEST_F(FocusNavigationTest, ThePolicyMovesToTheNextFocusableControlInTheFrame) {
  build(1100);
  const QList<NavigationDestination*> rail = shell_->rail()->destinations();
  ASSERT_GE(rail.size(), 2);
  EXPECT_EQ(PageFocusPolicyScope::policyOf(rail[0]).next(rail[0]), rail[1]);
}

// The start toggle as the dashboard holds it: a focusable control whose
// action counts its runs.
KeyRecorder* recorderOn(QWidget* widget) {
  auto* recorder = new KeyRecorder(widget);
  widget->installEventFilter(recorder);
  return recorder;
}

struct ActivatableFixture {
  QWidget window;
  QPushButton* before = new QPushButton(QStringLiteral("before"), &window);
  QWidget* control = new QWidget(&window);
  // Installed before the activatable's filter, so it runs after it and
  // sees only what the activatable let through.
  KeyRecorder* seen = recorderOn(control);
  int runs = 0;
  bool fail = false;
  KeyboardActivatable* keys = new KeyboardActivatable(control, [this] {
    ++runs;
    if (fail) throw std::runtime_error("toggle refused");
  });

  ActivatableFixture() {
    auto* column = new QVBoxLayout(&window);
    column->addWidget(before);
    column->addWidget(control);
    control->setMinimumSize(40, 40);
    window.show();
    window.activateWindow();
    settle();
  }
};

TEST(KeyboardActivatableTest, AnActivationKeyDownRunsTheActionAndItsSecondEventIsSwallowed) {
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Select}) {
    SCOPED_TRACE(QKeySequence(key).toString().toStdString());
    ActivatableFixture f;
    f.control->setFocus();
    QTest::keyPress(f.control, key);
    QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(f.control, &repeat);
    QTest::keyRelease(f.control, key);
    EXPECT_EQ(f.runs, 1);  // the repeat and the release do nothing
    EXPECT_TRUE(f.seen->seen.isEmpty());
  }
}

TEST(KeyboardActivatableTest, OtherKeysPassAndAFailingActionIsLoggedOpen) {
  ActivatableFixture f;
  f.control->setFocus();
  QTest::keyClick(f.control, Qt::Key_A);
  EXPECT_EQ(f.seen->seen, (QList<QEvent::Type>{QEvent::KeyPress, QEvent::KeyRelease}));
  EXPECT_EQ(f.runs, 0);

  LogCapture logs;
  f.fail = true;
  QTest::keyClick(f.control, Qt::Key_Space);
  EXPECT_EQ(f.runs, 1);
  EXPECT_TRUE(logs.contains("[focus-nav] keyboard/semantics activation failed open: ", LogLevel::warning));
  EXPECT_TRUE(logs.contains("toggle refused"));
}

TEST(KeyboardActivatableTest, TheRingShowsForKeyboardFocusOnly) {
  ActivatableFixture f;
  f.before->setFocus();
  QTest::keyClick(f.before, Qt::Key_Tab);
  settle();
  ASSERT_TRUE(f.control->hasFocus());
  EXPECT_TRUE(f.keys->ringShown());

  QTest::mouseClick(f.before, Qt::LeftButton);
  f.control->setFocus(Qt::MouseFocusReason);
  EXPECT_FALSE(f.keys->ringShown());
  QTest::keyClick(f.control, Qt::Key_Down);  // keys used again: the highlight returns
  EXPECT_TRUE(f.keys->ringShown());
  f.before->setFocus();
  EXPECT_FALSE(f.keys->ringShown());
}

// A plan card with a text action and an icon button, and a control after
// it, inside a focus scope.
struct CardFixture {
  QWidget frame;
  QWidget* card = new QWidget(&frame);
  QPushButton* choose = new QPushButton(QStringLiteral("choose"), card);
  QToolButton* info = new QToolButton(card);
  QPushButton* after = new QPushButton(QStringLiteral("after"), &frame);
  CardArrowHandoff* handoff = new CardArrowHandoff(card);

  explicit CardFixture(bool scoped) {
    if (scoped) new PageFocusPolicyScope(&frame, nullptr);
    card->setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(card);
    row->addWidget(choose);
    row->addWidget(info);
    info->setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(&frame);
    column->addWidget(card);
    column->addWidget(after);
    frame.show();
    frame.activateWindow();
    settle();
  }
};

TEST(CardArrowHandoffTest, ArrowRightMovesOnUnlessTheFocusIsInAnIconButton) {
  CardFixture f(true);
  // The card itself ignores arrows: only the hand-off moves the focus on.
  f.card->setFocus();
  QTest::keyClick(f.card, Qt::Key_Right);
  EXPECT_TRUE(f.choose->hasFocus());

  const QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  EXPECT_TRUE(f.handoff->handleKey(f.choose, right));
  EXPECT_TRUE(f.info->hasFocus());  // the next control in traversal order
  // In an icon button the key is left to the toolkit's own handling.
  EXPECT_FALSE(f.handoff->handleKey(f.info, right));
  EXPECT_TRUE(f.info->hasFocus());

  f.choose->setFocus();
  const QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  EXPECT_FALSE(f.handoff->handleKey(f.choose, left));
  EXPECT_FALSE(f.handoff->handleKey(f.after, right)) << "outside the card";
}

TEST(CardArrowHandoffTest, WithoutAScopeTheKeyPassesAndTheFailureIsLogged) {
  CardFixture f(false);
  LogCapture logs;
  f.choose->setFocus();
  const QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  EXPECT_FALSE(f.handoff->handleKey(f.choose, right));
  EXPECT_TRUE(f.choose->hasFocus());
  EXPECT_TRUE(logs.contains("[focus-nav] card action focus handoff failed open: ", LogLevel::warning));
}

}  // namespace
}  // namespace quorvex::test
