#pragma once
// The signed-in user's account: plan and status, traffic, e-mail, the
// trusted Wi-Fi entry and the version, the manual update check, the hidden
// diagnostic entries (seven quick taps on the version turn them on) and the
// sign-out.
//
// The trusted Wi-Fi, update and diagnostic entries are the subsystems'
// (`AccountEntries`).
//
//   shell.pushSubPage(new AccountPage(accountScreenPorts(), context.require<AccountEntries>()));
#include <QPointer>
#include <QWidget>
#include <optional>

#include "screens/account/account_entries.h"
#include "screens/account/account_ports.h"
#include "ui_common/page/page_scaffold.h"

class QVBoxLayout;

namespace quorvex {

class Clock;

// Counts quick taps: a tap more than 5 s after the first counted one starts
// the count again; the seventh within the window turns developer mode on.
class DeveloperTapCounter {
 public:
  struct Outcome {
    bool enabledNow = false;
    std::optional<int> remaining;  // 3, 2 or 1 after the 4th, 5th and 6th tap
  };
  explicit DeveloperTapCounter(Clock& clock) : clock_(clock) {}
  Outcome tap();
  bool enabled() const { return enabled_; }
  int count() const { return count_; }

 private:
  Clock& clock_;
  std::optional<qint64> firstTapMs_;
  int count_ = 0;
  bool enabled_ = false;
};

// The expiry as a local date, 2025-03-07.
QString formatExpiryDate(qint64 epochSeconds);
// "1.5 GB": number, blank, unit.
QString byteSizeWithBlank(qint64 bytes);

// The manual update check inside the guarded run; a tap while one runs
// starts nothing.
QCoro::Task<> runManualUpdateCheck(AccountScreenPorts ports);

class AccountPage : public PageScaffold {
  Q_OBJECT
 public:
  AccountPage(AccountScreenPorts ports, AccountEntries entries, QWidget* parent = nullptr);

  bool developerMode() const { return taps_.enabled(); }
  void onVersionTapped();
  const AccountScreenPorts& ports() const { return ports_; }
  // Pushes `page` beside this one.
  void pushPage(QWidget* page);

 private:
  void rebuild();
  QWidget* buildAccountStatusCard(const UserInfo& user, const AccountStatusView& view);
  QWidget* buildTrafficCard(const UserInfo& user);
  QWidget* buildAccountInfoCard(const UserInfo& user);

  AccountScreenPorts ports_;
  AccountEntries entries_;
  std::optional<UserInfo> user_;
  DeveloperTapCounter taps_;
  QVBoxLayout* column_;
};

}  // namespace quorvex
