#pragma once
// What the dashboard reads and asks of the subsystems beside the state
// container. The values are held here and set by whoever owns them (the
// account session, the recovery service, the TUN and proxy control); the
// asks are callbacks, and an empty one makes its control do nothing.
//
//   HomeSources sources;
//   sources.setUser(auth.currentUser());          // account card, title
//   sources.setRecovery({RecoveryPhase::failed, RecoveryFailureKind::retryFailed});
//   HomePorts ports{.updateStatus = [&](bool start) { return startOrStop(start); }};
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "account/user_info.h"
#include "foundation/async/shared_task.h"
#include "models/enums/service_enums.h"
#include "models/enums/settings_enums.h"
#include "models/enums/startup_enums.h"
#include "screens/home/account/account_improved_host.h"
#include "screens/home/conflict/conflict_banner.h"
#include "screens/home/conflict/take_over_warning.h"
#include "screens/home/connection_state.h"
#include "screens/home/dashboard_cards.h"
#include "foundation/port_audit.h"

class QWidget;

namespace quorvex {

class AppDebouncer;
class DerivedState;
class StateContainer;
class StatusCardController;
struct Profile;

class HomeSources : public QObject {
  Q_OBJECT
 public:
  const std::optional<UserInfo>& user() const { return user_; }
  void setUser(std::optional<UserInfo> user);
  std::optional<AccountBlockReason> restriction() const { return restriction_; }
  void setRestriction(std::optional<AccountBlockReason> reason);
  const RecoveryStatus& recovery() const { return recovery_; }
  void setRecovery(RecoveryStatus status);
  // A profile is being applied to the core.
  bool configApplying() const { return configApplying_; }
  void setConfigApplying(bool applying);
  // The last write of the desktop's proxy failed.
  bool systemProxyFailed() const { return systemProxyFailed_; }
  void setSystemProxyFailed(bool failed);
  bool accountRefreshBusy() const { return refreshBusy_; }
  void setAccountRefreshBusy(bool busy);
  bool paymentChecking() const { return paymentChecking_; }
  void setPaymentChecking(bool checking);
  // The payment confirmation ended with the account updated.
  bool paymentConfirmUpdated() const { return paymentUpdated_; }
  void setPaymentConfirmUpdated(bool updated);
  // The recovery service reports a recovery it was asked to announce.
  void announceRecovered() { emit recovered(); }

 signals:
  void userChanged();
  void restrictionChanged();
  void recoveryChanged();
  void flagsChanged();
  void recovered();

 private:
  std::optional<UserInfo> user_;
  std::optional<AccountBlockReason> restriction_;
  RecoveryStatus recovery_;
  bool configApplying_ = false;
  bool systemProxyFailed_ = false;
  bool refreshBusy_ = false;
  bool paymentChecking_ = false;
  bool paymentUpdated_ = false;
};

enum class RecoveryDialogChoice { dismissed, helpRequested };
// Declared here: moc cannot read models/enums/screen_enums.h.
enum class LocalRescueHelpOutcome;

struct HomePorts {
  // A start through the start gate, or a stop.
  std::function<QCoro::Task<StartRequestOutcome>(bool start)> updateStatus;
  std::function<void(RecoveryFailureKind)> markStartupFailed;
  // Also asks the recovery service to announce a later recovery.
  std::function<QCoro::Task<RecoveryDialogChoice>()> showRecoveryDialog;
  // The local rescue help for a reason; `stillRelevant` holds while the
  // help may still be shown.
  std::function<QCoro::Task<LocalRescueHelpOutcome>(QString reason, std::function<bool()> stillRelevant)>
      localRescueHelp;
  // Asks the recovery service to announce a later success.
  std::function<void()> requestRecoveryAnnouncement;
  std::function<void(AccountBlockReason, QString entry)> showAccountBlockDialog;
  std::function<void()> openShop;
  std::function<void()> openHelp;
  std::function<void()> openInvite;
  std::function<void(QString path, QString source)> openWebPage;
  std::function<void()> openChat;
  // A new public address check.
  std::function<void()> requestIpRecheck;
  // Replaces the profile in the profiles state and writes it to the store.
  std::function<void(Profile)> upsertProfileAndPersist;
  // The account refresh of the manual button: success, or a message.
  std::function<QCoro::Task<std::optional<QString>>()> refreshAccount;
  // The blocked-account placeholder: the missing-configuration text, a
  // server line ended as a sentence, the account status panel (the
  // placeholder's or the account card's; reason and whether it shows its
  // feedback; none: no panel there) and the site's "/user" page.
  std::function<QString()> missingLineConfigText;
  std::function<QString(QString)> asSentence;
  std::function<QWidget*(std::optional<AccountBlockReason> reason, AccountBlockDialogEntry placement, bool feedback)>
      accountStatusPanel;
  std::function<void()> openUserSite;
  // The editor of the system proxy's bypass domains.
  std::function<void()> openBypassDomains;
  // The core's "getMemory" answer once the core link is ready, else ""; and
  // the core's "forceGc" (the answer does not matter).
  std::function<QCoro::Task<QString>()> coreMemory;
  std::function<QCoro::Task<>()> forceGc;
  // Whether the core holds its TUN authorization (read from the file).
  std::function<bool()> tunAuthorized;
  // A status card's upgrade (plan ids) or shop (category) action: the
  // shop opens with that wish instead of a plain "buy".
  std::function<void(QList<qint64> planIds, QString category)> openShopFor;
  QV_PORTS(updateStatus, markStartupFailed, showRecoveryDialog, localRescueHelp, requestRecoveryAnnouncement,
           showAccountBlockDialog, openShop, openHelp, openInvite, openWebPage, openChat, requestIpRecheck,
           upsertProfileAndPersist, refreshAccount, missingLineConfigText, asSentence, accountStatusPanel,
           openUserSite, openBypassDomains, coreMemory, forceGc, tunAuthorized, openShopFor)
};

// Everything a dashboard view is built from; outlives the views.
struct HomeContext {
  StateContainer& state;
  DerivedState& derived;
  AppDebouncer& debouncer;
  HomeSources& sources;
  HomePorts ports;
  // The other subsystems' cards at their places; none: only the
  // dashboard's own views.
  const DashboardCards* cards = nullptr;
  StatusCardController* statusCards = nullptr;
  // The start gate in flight: a later gate waits for it, so a start never
  // overlaps another start or stop.
  SharedTask<void> startGate;
  // The system-proxy conflict banner's state and actions; none: no banner.
  ConflictSources* conflicts = nullptr;
  ConflictPorts conflictPorts;
  // The system-proxy take-over warning under the start button; none: none.
  TakeOverSources* takeOver = nullptr;
  TakeOverPorts takeOverPorts;
  // What the account improvement notice asks (foreground, cover, payment).
  AccountImprovedPorts improvement;
};

}  // namespace quorvex
