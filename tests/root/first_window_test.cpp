// What waits for the first window: nothing of it runs before start-up has
// shown the window (or kept it hidden), and it runs from the event loop
// after that, once; a shell built under the shown window paints on the
// loop's next pass, its dashboard cards on the pass after.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "net_env/local_address.h"
#include "net_env/network_change.h"
#include "root/compose_net_env.h"
#include "root/client_root.h"
#include "screens/home/dashboard_page.h"
#include "startup/after_first_window.h"
#include "shell/main_window.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

TEST(AfterFirstWindow, WorkWaitsForTheDecisionThenRunsQueuedOnceInOrder) {
  AfterFirstWindow after;
  std::vector<int> ran;
  after.add([&] { ran.push_back(1); });
  after.add([&] { ran.push_back(2); });
  QCoreApplication::processEvents();
  EXPECT_TRUE(ran.empty()) << "ran before the window was decided";

  after.windowDecided();
  EXPECT_TRUE(ran.empty()) << "ran inside the show itself";
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));

  // A second show (the tray, a second start) starts nothing again; a piece
  // added now is queued at once.
  after.windowDecided();
  after.add([&] { ran.push_back(3); });
  EXPECT_EQ(ran.size(), 2u);
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(AfterFirstWindow, PiecesStillQueuedWhenItGoesNeverRun) {
  bool ran = false;
  {
    AfterFirstWindow after;
    after.add([&] { ran = true; });
    after.windowDecided();
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

// Notes, at the moment the window is shown, whether the watch already
// followed the network's changes.
class ShowProbe : public QObject {
 public:
  explicit ShowProbe(std::function<bool()> following) : following_(std::move(following)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) atShow.push_back(following_());
    return QObject::eventFilter(watched, event);
  }
  std::vector<bool> atShow;

 private:
  std::function<bool()> following_;
};

class FirstWindowRootTest : public TempHomeTest {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>();
    RootViews views;
    views.gate = [](AppContext&, AppController&, std::function<QWidget*()> shell) { return shell(); };
    root_ = std::make_unique<ClientRoot>(home_.context(), *window_, views);
    root_->windowPort().buildRoot();
    ASSERT_NE(root_->localAddress(), nullptr);
  }
  bool following() const { return root_->networkWatch()->listener->listening(); }

  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<ClientRoot> root_;
};

TEST_F(FirstWindowRootTest, TheNetworkIsFollowedOnlyAfterTheWindowIsShown) {
  spinFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(following()) << "followed before any window was shown";

  ShowProbe probe([this] { return following(); });
  window_->installEventFilter(&probe);
  root_->windowPort().show();
  ASSERT_EQ(probe.atShow.size(), 1u);
  EXPECT_FALSE(probe.atShow.front()) << "the show waited for the plug-in";
  window_->removeEventFilter(&probe);
  EXPECT_TRUE(eventually([this] { return following(); }));
}

TEST_F(FirstWindowRootTest, ASilentStartFollowsTooOnceTheWindowIsKeptHidden) {
  root_->windowPort().hide();
  EXPECT_FALSE(following());
  EXPECT_TRUE(eventually([this] { return following(); }));
}

// Notes in which of the window's paint passes each watched widget first
// paints (0: not yet).
class FirstPaintPass : public QObject {
 public:
  explicit FirstPaintPass(QWidget* window) : window_(window) { window->installEventFilter(this); }
  void watch(QWidget* widget) {
    widget->installEventFilter(this);
    first_[widget] = 0;
  }
  int of(QObject* widget) const { return first_.value(widget); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::UpdateRequest) ++passes_;
    if (event->type() == QEvent::Paint && first_.contains(watched) && first_[watched] == 0)
      first_[watched] = passes_;
    return QObject::eventFilter(watched, event);
  }

 private:
  QObject* window_;
  int passes_ = 0;
  QHash<QObject*, int> first_;
};

// The shell built while the window already shows the gate's screen: its
// build, its first paint and its dashboard cards' first paint are three
// passes of the loop, and the screen before stays painted until the second.
TEST_F(TempHomeTest, AShellBuiltUnderTheShownWindowPaintsOnTheLoopsNextPass) {
  MainWindow window;
  std::function<QWidget*()> makeShell;
  QPointer<QWidget> gate;
  RootViews views;
  views.gate = [&](AppContext&, AppController&, std::function<QWidget*()> shell) {
    makeShell = std::move(shell);
    gate = new QWidget;
    auto* column = new QVBoxLayout(gate);
    column->addWidget(new QLabel(QStringLiteral("preparing")));
    return gate.data();
  };
  ClientRoot root(home_.context(), window, views);
  root.windowPort().buildRoot();
  root.windowPort().show();
  ASSERT_TRUE(eventually([&] { return window.isVisible() && window.updatesEnabled(); }));
  ASSERT_TRUE(gate && makeShell);

  QWidget* shell = makeShell();
  ASSERT_NE(shell, nullptr);
  auto* dashboard = shell->findChild<DashboardPage*>();
  ASSERT_NE(dashboard, nullptr);
  FirstPaintPass passes(&window);
  passes.watch(shell);
  passes.watch(dashboard->column());
  gate->layout()->addWidget(shell);
  // The queued work of the build runs, but no timer: nothing paints yet.
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(window.updatesEnabled()) << "the shell may paint in the turn that built it";
  EXPECT_EQ(passes.of(shell), 0);
  ASSERT_TRUE(eventually([&] { return passes.of(dashboard->column()) > 0; })) << "the cards never painted";
  EXPECT_TRUE(window.updatesEnabled());
  EXPECT_GT(passes.of(shell), 0);
  EXPECT_GT(passes.of(dashboard->column()), passes.of(shell)) << "the cards painted with the shell's first frame";
}

}  // namespace
}  // namespace quorvex::test
