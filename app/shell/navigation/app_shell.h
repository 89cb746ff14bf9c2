#pragma once
// The main shell after sign-in: a side panel with the header and the
// navigation rail beside the page host on views wider than 600, the page
// host over the bottom bar on narrower ones; the settings-recovery banner
// above the pages. It writes the view size and the side width, follows the
// navigation state, and owns the back order at the home root: an open
// layer closes, then the current page's navigator pops, then the back at
// the root (never a quit).
//
//   AppShell shell(controller->state(), controller->derived(), {.pageFactory = makePage,
//                  .backAtRoot = [](const QString& label) { return exit.backAtRoot(label); }});
//   window.rootNavigator()->setRoot(&shell);
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <functional>

#include "models/enums/settings_enums.h"
#include "state/state_holder.h"
#include "foundation/port_audit.h"

class QLabel;

namespace quorvex {

// Declared in models/enums/screen_enums.h, which moc cannot read.
enum class BackDispatchOutcome;
class DerivedState;
class NavigationBar;
class PageFocusPolicyScope;
class PageHost;
class PageNavigator;
class SettingsRecoveryNotice;
class StateContainer;

struct ShellPorts {
  // Builds a page's view inside `parent`; none gives an empty page.
  std::function<QWidget*(PageLabel label, QWidget* parent)> pageFactory;
  // The back request that no layer or navigator took.
  std::function<QCoro::Task<>(QString label)> backAtRoot;
  // Either flag of the update badge is set (the tools destination's dot).
  std::function<bool()> updateBadge;
  // The environment blockers' cards under the banner; none: no list.
  std::function<QWidget*(QWidget* parent)> environmentBlockerCards;
  // The banner's notice; default: the context's.
  SettingsRecoveryNotice* recoveryNotice = nullptr;
  QV_PORTS(pageFactory, backAtRoot, updateBadge, environmentBlockerCards)
};

class AppShell : public QWidget {
  Q_OBJECT
 public:
  AppShell(StateContainer& state, DerivedState& derived, ShellPorts ports, QWidget* parent = nullptr);
  ~AppShell() override;

  void toPage(PageLabel label);
  // A rail destination: in a wide view the current page's sub-screens close
  // first; otherwise the page switches.
  void handleNavigationTap(PageLabel label);
  // To the shop from anywhere: the root sub-pages close, then the shop page.
  void openShop();
  // The sub-pages of every page close, beside the rail and over the window.
  void closeSubPages();
  // A sub-page of the current page: in its own navigator in wide views (the
  // rail stays), on the root navigator above the bar in narrow ones. A page
  // still to be built in parts goes on once whole, after a turn for each.
  void pushSubPage(QWidget* page);
  // The navigator the next sub-page goes into (the window's in the narrow
  // view, else the current page's): a page built inside it is styled once.
  PageNavigator* subPageNavigator();
  // The back request: layer, navigator, then back-or-exit ("home-root").
  QCoro::Task<BackDispatchOutcome> handleBack();
  void refreshBadge();

  NavigationBar* rail() const { return rail_; }
  NavigationBar* bottomBar() const { return bottomBar_; }
  QWidget* sidePanel() const { return sidePanel_; }
  PageHost* pageHost() const { return host_; }
  PageFocusPolicyScope* focusScope() const { return focusScope_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void syncNavigation();
  void moveNarrowSubPagesBesideTheRail();
  void retranslate();
  PageNavigator* rootNavigator() const;
  // Closes the topmost inline layer over the window; false when none is open.
  bool closeInlineLayer();
  static QCoro::Task<> backSteps(QPointer<AppShell> self);

  StateContainer& state_;
  DerivedState& derived_;
  ShellPorts ports_;
  QWidget* sidePanel_;
  QLabel* productName_;
  NavigationBar* rail_;
  NavigationBar* bottomBar_;
  QWidget* content_;
  PageHost* host_;
  PageFocusPolicyScope* focusScope_ = nullptr;
  // Sub-pages put over the whole window while the view was narrow; a wide
  // view moves them beside the rail.
  QList<QPointer<QWidget>> narrowSubPages_;
  ListenHandle navWatch_;
  ListenHandle initWatch_;
  ListenHandle labelWatch_;
  bool started_ = false;
};

}  // namespace quorvex
