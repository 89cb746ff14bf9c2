#pragma once
// The screens between sign-in and the main shell: the welcome screen that
// enters the shell by itself after a five-second countdown, and the screen
// that stands in for the shell while the account is disabled.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "account/user_info.h"
#include "foundation/async/clock.h"

class QLabel;
class QPushButton;

namespace quorvex {

// "ab***e@x.com" style: the first and last character of a local part of
// more than two characters, stars between; anything else unchanged.
QString welcomeMaskEmail(const QString& email);

// The line-preparation card's text for the account information.
QString linePreparationText(const std::optional<UserInfo>& user);

class WelcomeScreen : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    // The gate's continue into the main shell.
    std::function<void()> enterMainShell;
    // Pushes the shop page above the shell.
    std::function<void()> openShop;
    // The plan's summary card shown below the greeting for a known user;
    // none shows no card.
    std::function<QWidget*(const UserInfo&)> planSummary;
  };
  WelcomeScreen(std::optional<UserInfo> user, Actions actions, Clock* clock = nullptr, QWidget* parent = nullptr);

  bool entered() const { return entered_; }
  int secondsLeft() const { return secondsLeft_; }
  QPushButton* startButton() const { return start_; }
  QPushButton* planButton() const { return plans_; }
  void enter();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void tick();
  void refresh();
  Actions actions_;
  Clock* clock_;
  bool entered_ = false;
  int secondsLeft_ = 5;
  std::unique_ptr<Timer> timer_;
  QPushButton* start_;
  QPushButton* plans_;
};

class AccountDisabledScreen : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> openWebsite;
    std::function<void()> retry;
    std::function<void()> signOut;
  };
  explicit AccountDisabledScreen(Actions actions, QWidget* parent = nullptr);
};

}  // namespace quorvex
