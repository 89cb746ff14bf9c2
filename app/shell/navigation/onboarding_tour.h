#pragma once
// The first-run tour of the dashboard: three coach marks (start button,
// virtual adapter, common entries) over a dimmed window, shown once per
// installation; "client_onboarding_version" remembers it was seen or
// skipped. Whoever waits for it (the pop-up gate) is released however it
// ends.
//
//   OnboardingTour tour(ports);
//   co_await tour.runTourSingleFlight(window);
#include <qcoro/qcorotask.h>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/port_audit.h"

class QLabel;
class QPushButton;

namespace quorvex {

struct TourStep {
  QString anchor;  // homeAnchorStart, homeAnchorTun, homeAnchorActions
  QString id;
  QString title;
  QString body;
  bool circle = false;
};

QList<TourStep> tourSteps();

struct TourPorts {
  // The anchor widget the dashboard registered under a name, if any.
  std::function<QWidget*(const QString& anchor)> findAnchor;
  // The stored marker; 0 when missing or unreadable.
  std::function<qint64()> readTourVersion;
  std::function<void(qint64)> writeTourVersion;
  std::function<bool()> isLeanbackDevice;
  QV_PORTS(findAnchor, readTourVersion, writeTourVersion, isLeanbackDevice)
};

// A step as shown: its index among the three and where its card goes.
struct ShownTourStep {
  int index = 0;
  TourStep step;
  QPointer<QWidget> target;
  bool cardAbove = false;
};

// The steps whose anchor is laid out; the card above the target when the
// target's centre lies below 55 % of the screen height.
QList<ShownTourStep> buildShownSteps(const TourPorts& ports, double screenHeight);

// The tour's card: counter, title, body and "下一步" / "完成".
class TourCard : public QWidget {
  Q_OBJECT
 public:
  TourCard(int index, const TourStep& step, QWidget* parent = nullptr);
  QPushButton* nextButton() const { return next_; }
  QString counterText() const;

 signals:
  void nextRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* counter_;
  QPushButton* next_;
};

// The dimmed layer over the window with the highlighted target and its card.
class CoachMarkOverlay : public QWidget {
  Q_OBJECT
 public:
  CoachMarkOverlay(QWidget* window, QList<ShownTourStep> steps);
  void next();
  void skip();
  int currentIndex() const { return current_; }
  TourCard* card() const { return card_; }
  QPushButton* skipButton() const { return skip_; }

 signals:
  void finished();
  void skipped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showStep();
  void bringTargetIntoView();
  QRectF targetRect() const;

  QList<ShownTourStep> steps_;
  int current_ = 0;
  QPointer<TourCard> card_;
  QPushButton* skip_;
};

class OnboardingTour {
 public:
  explicit OnboardingTour(TourPorts ports);
  ~OnboardingTour();

  // All callers share one run; completes when no tour is (or will be) shown.
  QCoro::Task<> runTourSingleFlight(QPointer<QWidget> window);
  QCoro::Task<> showIfNeeded(QPointer<QWidget> window);
  CoachMarkOverlay* overlay() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};


// The tour once at a time; nothing without a tour.
QCoro::Task<> runTour(OnboardingTour* tour, QPointer<QWidget> window);

}  // namespace quorvex
