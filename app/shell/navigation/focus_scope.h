#pragma once
// Keyboard use of the home frame: one focus scope around it hands every
// page the same traversal policy, notes which rail destination an
// activation key went down on, and gives that destination the focus back
// once the page switch it caused has settled. Every failure falls back to
// the toolkit's own focus handling ("[focus-nav]" warnings).
//
//   auto* scope = new PageFocusPolicyScope(shell, rail);   // owned by the frame
//   PageFocusPolicyScope::keeperOf(rail).runNavigation([&] { shell->toPage(label); });
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QKeyEvent;
class QPainter;

namespace quorvex {

class PageFocusPolicyScope;

// Enter, numpad Enter, Space and Select, by their logical key.
bool isActivationKey(int key);

// The order the focus moves in: the frame's tab chain, over controls that
// can take the focus and stay inside the frame.
class PageFocusTraversalPolicy {
 public:
  explicit PageFocusTraversalPolicy(QWidget* frame) : frame_(frame) {}
  // The next control after `from`, none when there is no other.
  QWidget* next(QWidget* from) const;

 private:
  QPointer<QWidget> frame_;
};

struct PendingActivation {
  QPointer<QWidget> node;
  int ticket = 0;
};

class NavigationFocusKeeper {
 public:
  explicit NavigationFocusKeeper(PageFocusPolicyScope& scope) : scope_(scope) {}

  // A selection on the rail. When an activation key on the focused rail
  // destination caused it, that destination gets the focus back after the
  // frame, unless a newer selection came meanwhile. A throwing callback is
  // logged and rethrown.
  void runNavigation(const std::function<void()>& callback);
  std::optional<PendingActivation> takePendingActivation();
  // The node's nearest focus scope is this one.
  bool belongsToScope(const QWidget* node) const;
  int navigationTicket() const { return navigationTicket_; }

 private:
  PageFocusPolicyScope& scope_;
  int navigationTicket_ = 0;
};

class PageFocusPolicyScope : public QObject {
  Q_OBJECT
 public:
  // Lives as a child of `frame`; `rail` is the navigation rail inside it.
  // Registers the early key handler with the application.
  PageFocusPolicyScope(QWidget* frame, QWidget* rail);
  ~PageFocusPolicyScope() override;

  // The scope above `context`; throws std::logic_error without one.
  static PageFocusTraversalPolicy& policyOf(const QWidget* context);
  static NavigationFocusKeeper& keeperOf(const QWidget* context);
  // The nearest scope above `node` (or on it), none without one.
  static PageFocusPolicyScope* nearest(const QWidget* node);

  // Asked before the focused control for every key event; true when the
  // event is handled here and must not reach the control.
  bool handleEarlyKey(QWidget* focused, const QKeyEvent& event);
  bool insideRail(const QWidget* node) const;
  QWidget* frame() const { return frame_; }
  const std::optional<PendingActivation>& pendingActivation() const { return pending_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class NavigationFocusKeeper;
  QPointer<QWidget> frame_;
  QPointer<QWidget> rail_;
  PageFocusTraversalPolicy policy_;
  NavigationFocusKeeper keeper_;
  std::optional<PendingActivation> pending_;
  int activationTicket_ = 0;
};

// A control the keyboard activates (the dashboard's start toggle): an
// activation key-down runs the action and its release or auto-repeat is
// swallowed; other keys pass. While the control holds the focus in keyboard
// highlight mode (reached by Tab or used by keys since the last click) the
// control draws a 3-px ring 6 px outside its shape (`paintRing`).
//
//   auto* keys = new KeyboardActivatable(circle, [owner] { owner->onTap(); });
//   if (keys->ringShown()) KeyboardActivatable::paintRing(painter, shape);
class KeyboardActivatable : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRingWidth = 3;
  static constexpr int kRingGap = 6;

  // Lives as a child of `control` and filters its events.
  KeyboardActivatable(QWidget* control, std::function<void()> action);
  // Runs the action; a failure is logged and ignored. Also the
  // accessibility press.
  void activate();
  bool ringShown() const;
  // The ring around `shape` (an ellipse's bounding box), in the theme's
  // primary colour.
  static void paintRing(QPainter& painter, const QRectF& shape);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setKeyboardMode(bool on);
  QPointer<QWidget> control_;
  std::function<void()> action_;
  bool keyboardMode_ = false;
};

// Arrow Right on a card: unless the focus sits in an icon button of the
// card, the focus moves to the next control of the scope's traversal order
// and the key counts as handled when it moved. Other keys pass.
class CardArrowHandoff : public QObject {
  Q_OBJECT
 public:
  // Lives as a child of `card`.
  explicit CardArrowHandoff(QWidget* card);
  ~CardArrowHandoff() override;
  // The hand-off for one key-down reaching `focused` inside the card.
  bool handleKey(QWidget* focused, const QKeyEvent& event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> card_;
};

}  // namespace quorvex
