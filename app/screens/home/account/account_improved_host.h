#pragma once
// The short notice on the dashboard when the account gets better while the
// client runs (a block ends, the plan is extended or upgraded): only while
// the dashboard is in front and no payment confirmation tells the story.
// Every decision is logged with "[AccountImproved]".
#include <QObject>
#include <functional>
#include <optional>

#include "account/user_info.h"
#include "models/enums/service_enums.h"
#include "foundation/port_audit.h"

namespace quorvex {

class HomeSources;


// `highestExpiry` and `highestClass`: the values already announced.
std::optional<AccountImprovementKind> classifyAccountImprovement(const UserInfo& previous, const UserInfo& current,
                                                                 std::optional<qint64> highestExpiry,
                                                                 std::optional<qint64> highestClass);

struct AccountImprovedPorts {
  // Default: signed in while a user record is held.
  std::function<bool()> authenticated;
  // Default: resumed.
  std::function<bool()> appResumed;
  // "inactive_dashboard", "covered_dashboard", "root_route" or none.
  std::function<std::optional<QString>()> coverReason;
  // The payment confirmation is idle. Default: yes.
  std::function<bool()> paymentIdle;
  QV_PORTS(authenticated, appResumed, coverReason, paymentIdle)
};

class AccountImprovedHost : public QObject {
  Q_OBJECT
 public:
  AccountImprovedHost(HomeSources& sources, AccountImprovedPorts ports, QObject* parent = nullptr);
  // The application returned to the foreground.
  void onResumed();
  // The payment confirmation began checking.
  void onPaymentChecking();
  std::optional<AccountImprovementKind> pending() const;

 private:
  void observe();
  void scheduleShow();
  void show();
  void reset();
  void drop(const QString& reason, std::optional<AccountImprovementKind> kind = std::nullopt);
  std::optional<QString> coverReason() const;
  bool authenticated() const;
  bool resumed() const;

  HomeSources& sources_;
  AccountImprovedPorts ports_;
  std::optional<UserInfo> last_;
  std::optional<qint64> highestExpiry_;
  std::optional<qint64> highestClass_;
  struct Pending {
    UserInfo previous;
    AccountImprovementKind kind;
  };
  std::optional<Pending> pending_;
  bool showScheduled_ = false;
};

}  // namespace quorvex
