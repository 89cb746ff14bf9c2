#pragma once
// The two cards the proxies page shows instead of its groups when the core
// path failed: the core does not answer ("restart the core"), or this start
// could not load the line configuration ("fetch the lines again", with the
// disk-space explanation when the disk is full). Each button rests for 3 s
// after a tap; the line card's rest is shared by every card of the process.
#include <qcoro/qcorotask.h>

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/clock.h"
#include "screens/proxies/proxies_ports.h"

class QLabel;
class QPushButton;

namespace quorvex {

inline constexpr qint64 kCardTapRestMs = 3000;

class CoreConnectionErrorCard : public QWidget {
  Q_OBJECT
 public:
  CoreConnectionErrorCard(std::function<QCoro::Task<>()> manualRetry, Clock& clock, QWidget* parent = nullptr);
  QPushButton* button() const { return button_; }
  void tap();

 private:
  void refresh();
  static QCoro::Task<> retry(std::function<QCoro::Task<>()> manualRetry);

  std::function<QCoro::Task<>()> manualRetry_;
  Clock& clock_;
  QPushButton* button_ = nullptr;
  std::optional<qint64> lastTapMs_;
  std::unique_ptr<Timer> rest_;
};

class LineConfigFailureCard : public QWidget {
  Q_OBJECT
 public:
  LineConfigFailureCard(LineConfigFailure failure, std::function<QCoro::Task<LineReloadResult>()> reload,
                        std::function<void()> clearFailures, Clock& clock, QWidget* parent = nullptr);
  QPushButton* button() const { return button_; }
  QString titleText() const;
  QString bodyText() const;
  void tap();
  // The rest shared by every card starts over (tests).
  static void resetSharedRest();

 private:
  void refresh();
  static QCoro::Task<> reloadLines(std::function<QCoro::Task<LineReloadResult>()> reload,
                                   std::function<void()> clearFailures);

  LineConfigFailure failure_;
  std::function<QCoro::Task<LineReloadResult>()> reload_;
  std::function<void()> clearFailures_;
  Clock& clock_;
  QLabel* title_ = nullptr;
  QLabel* body_ = nullptr;
  QPushButton* button_ = nullptr;
  std::unique_ptr<Timer> rest_;
};

}  // namespace quorvex
