#pragma once
// The app-wide queue of short notices: one toast on screen at a time, each
// for its duration from the moment it is shown, in the order posted.
//
//   showToast(QStringLiteral("配置已更新"));
//   showToast(text, ToastAction{QStringLiteral("重试"), [] { retry(); }});
//   toastHost->hideCurrent();
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "foundation/async/clock.h"

namespace quorvex {

struct ToastAction {
  QString label;
  std::function<void()> onPressed;
};

struct ToastEntry {
  QString id;
  QString text;
  std::chrono::milliseconds duration{3000};
  std::optional<ToastAction> action;
};

inline constexpr std::chrono::milliseconds kToastDuration{3000};

// A random version-4 identifier in its usual text form.
QString newToastId();

class ToastHost : public QObject {
  Q_OBJECT
 public:
  // Timers come from `clock`; without one, from the context's clock at the
  // time each toast is shown.
  explicit ToastHost(Clock* clock = nullptr, QObject* parent = nullptr);
  ~ToastHost() override;

  // Empty text does nothing. Unless silent, logs "message: <text>".
  void addToast(const QString& text, std::optional<ToastAction> action = std::nullopt, bool silent = false,
                std::chrono::milliseconds duration = kToastDuration);
  // Ends the toast on screen early (the next one follows).
  void hideCurrent();
  // Removes a toast wherever it is: from the queue, or from the screen.
  void removeToast(const QString& id);
  // Runs the shown toast's action after removing it.
  void pressAction(const QString& id);

  const QList<ToastEntry>& shown() const { return shown_; }
  int pendingCount() const { return int(pending_.size()); }
  bool busy() const { return busy_; }

 signals:
  void shownChanged();

 private:
  void pumpToasts();
  void removeShown(const QString& id);

  Clock& clock() const { return clock_ ? *clock_ : appClock(); }
  Clock* clock_;
  std::deque<ToastEntry> pending_;
  QList<ToastEntry> shown_;
  std::map<QString, std::unique_ptr<Timer>> timers_;
  bool busy_ = false;
};

// The window's toast host, registered by whoever builds the window.
class ToastService {
 public:
  void setHost(ToastHost* host) { host_ = host; }
  ToastHost* host() const { return host_; }

 private:
  QPointer<ToastHost> host_;
};

// Posts to the registered host; dropped silently when there is none.
void showToast(const QString& text, std::optional<ToastAction> action = std::nullopt, bool silent = false,
               std::chrono::milliseconds duration = kToastDuration);

// What a control says when the part it leads to is not in this version yet.
QString notAvailableText();
void showNotAvailable();

}  // namespace quorvex
