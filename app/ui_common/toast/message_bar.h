#pragma once
// One message bar at the bottom of a page: a short text with an optional
// action, shown for its duration (default 4 s); a new message replaces the
// one shown.
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/clock.h"

class QLabel;
class QPushButton;

namespace quorvex {

inline constexpr std::chrono::milliseconds kMessageBarDuration{4000};

struct MessageBarAction {
  QString label;
  std::function<void()> onPressed;
};

class PageMessageBar : public QWidget {
  Q_OBJECT
 public:
  // Lies at the bottom of `page`; hidden until a message comes.
  explicit PageMessageBar(QWidget* page, Clock* clock = nullptr);
  ~PageMessageBar() override;

  void showMessage(const QString& text, std::optional<MessageBarAction> action = std::nullopt,
                   std::chrono::milliseconds duration = kMessageBarDuration);
  void hideMessage();
  QString text() const;
  QPushButton* actionButton() const { return button_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  Clock* clock_;
  QLabel* label_;
  QPushButton* button_;
  std::function<void()> onAction_;
  std::unique_ptr<Timer> timer_;
};

// The window's message bar, registered by whoever builds the window.
class MessageBarService {
 public:
  void setBar(PageMessageBar* bar) { bar_ = bar; }
  PageMessageBar* bar() const { return bar_; }

 private:
  QPointer<PageMessageBar> bar_;
};

// Shows `text` on the registered bar; the composition must have installed
// the service.
void showPageMessage(const QString& text, std::optional<MessageBarAction> action = std::nullopt,
                     std::chrono::milliseconds duration = kMessageBarDuration);

}  // namespace quorvex
