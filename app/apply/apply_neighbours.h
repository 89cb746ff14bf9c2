#pragma once
// The apply's neighbours on the floors below it, each reached directly: the
// controller and its state holders, the accounts, the subscription service,
// the user's rules, the TUN authorization, the line selection session, the
// stored internal network, override scripts and controller secret. The
// composition connects the controller and may replace the TUN authorizer;
// the other services come from the context.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "config_build/apply_records.h"
#include "config_build/handoff_channel.h"
#include "models/profile.h"

namespace quorvex {

class AppContext;
class AppController;
class TunAuthorizer;

class ApplyNeighbours {
 public:
  explicit ApplyNeighbours(AppContext& context);

  void connectController(std::weak_ptr<AppController> controller) {
    controller_ = std::move(controller);
  }
  std::shared_ptr<AppController> controller() const { return controller_.lock(); }
  void useTunAuthorizer(TunAuthorizer* authorizer) { tun_ = authorizer; }

  // --- controller ---------------------------------------------------------
  bool refuseAfterFailedAttach(const QString& what) const;
  bool isAttached() const;

  // --- accounts -----------------------------------------------------------
  qint64 authGeneration() const;
  AuthState authState() const;

  // --- subscription service -----------------------------------------------
  qint64 subscriptionSessionGeneration() const;
  // Joins or starts the one subscription fetch: its error text, none on success.
  QCoro::Task<std::optional<QString>> fetchSubscription() const;
  // The subscription service's stored profile id.
  QCoro::Task<std::optional<qint64>> storedProfileId() const;
  // Updates a profile from its address when its file is missing; the new
  // record, or none.
  QCoro::Task<std::optional<Profile>> ensureProfileFileReady(Profile profile) const;

  // --- state holders ------------------------------------------------------
  std::optional<qint64> currentProfileId() const;
  void setCurrentProfileId(std::optional<qint64> id) const;
  void setApplyPreparing(bool preparing) const;
  std::optional<Profile> profile(qint64 id) const;
  void storeProfile(Profile profile) const;
  Config config() const;
  bool realTunEnable() const;

  // Everything the configuration steps read of the state, at this moment.
  QCoro::Task<ApplyInput> gatherInput(std::optional<qint64> profileId) const;
  // The user's custom rules, loaded first; and what compiling them found.
  QCoro::Task<LocalRulesInput> localRules() const;
  void settleLocalRules(const LocalRulesLines& compiled) const;

  // --- TUN ----------------------------------------------------------------
  // The authorization for the wanted TUN state (the set-up path, or the
  // update path with its prompt); false is
  // an error outcome (refused, or handed over to a core restart).
  QCoro::Task<bool> requestAdminForTun(bool enable, bool fromUpdate = false) const;

  // --- line selection -----------------------------------------------------
  // What setupConfig carries besides the descriptor; the sequence is taken
  // per send (nextSelectionSeq).
  SetupSelection selection(const QString& testUrl) const;
  qint64 nextSelectionSeq() const;

  // --- after an apply -----------------------------------------------------
  QCoro::Task<> updateGroups(CurrentCheck current) const;
  QCoro::Task<> updateProviders(CurrentCheck current) const;
  void setGroupsLoading(bool loading) const;
  void bumpCheckIp() const;
  void publishOmittedRules(std::optional<OmittedRulesNotice> notice) const;
  void showToast(const QString& text) const;
  // With retry, the notice offers "重试": the apply again, forced and silent.
  void showNotice(const QString& text, bool retry = false) const;
  void pageLoadingBegin() const;
  void pageLoadingEnd() const;

  // Expires with these neighbours (and the pipeline that holds them): a wait
  // that ends after them touches nothing of theirs.
  std::weak_ptr<bool> lifeToken() const { return alive_; }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  AppContext& context_;
  std::weak_ptr<AppController> controller_;
  TunAuthorizer* tun_ = nullptr;
};

// Joins the TUN authorization to the controller's holders (the real TUN
// state and the user's switch), the accounts and the attach state, and makes
// it the apply's authorizer.
void joinTunAuthorization(AppContext& context, const std::shared_ptr<AppController>& controller);

// The hand-off's owner is the account generation an apply started under,
// while its session is not invalidated: a sign-out or an account switch
// mid-apply stops the apply before the core gets the old account's data.
void joinHandoffOwner(AppContext& context);

}  // namespace quorvex
