#pragma once
// The signed-in user's record: fetched from the service (one fetch per
// generation at a time), kept sealed in the preferences for the next fast
// start, with the register links it brings; and the stored signals of who
// owns the local data (last sign-in address, cached user, tokens).
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "account/auth_peers.h"
#include "account/auth_session_state.h"
#include "api/api_envelope.h"
#include "foundation/async/shared_task.h"

namespace quorvex {

struct AccountOwnershipSignals {
  bool hasTokens = false;
  bool lastLoginEmailPresent = false;
  std::optional<QString> lastLoginEmail;
  bool userInfoPresent = false;
  std::optional<QString> userInfoEmail;
  bool profileIdPresent = false;
};

struct LastLoginEmailRead {
  bool present = false;
  std::optional<QString> email;
};

class UserCache : public std::enable_shared_from_this<UserCache> {
 public:
  UserCache(std::shared_ptr<AuthSessionState> state, AuthPeers peers);

  QCoro::Task<bool> fetch();
  // The user record and register links of an answer of the current generation.
  void adopt(quint64 generation, const ApiEnvelope& answer, const UserInfo& user);
  // Writes the record for the next start when the generation is still active.
  void keep(quint64 generation, const Json& record);
  QCoro::Task<> restore(quint64 generation);
  QList<SiteUrl> registerUrls() const { return registerUrls_; }
  // Heartbeat account fields into the current user (and its cache).
  void mergeHeartbeat(const Json& data);

  QCoro::Task<AccountOwnershipSignals> readOwnershipSignals();
  QCoro::Task<LastLoginEmailRead> readLastLoginEmail();
  // Kept sealed; an empty value when sealing fails, so the next sign-in
  // treats the owner of the active data as unknown.
  QCoro::Task<> rememberLastLoginEmail(QString email);

 private:
  using Self = std::shared_ptr<UserCache>;
  static QCoro::Task<bool> runFetch(Self self, quint64 g);
  static QCoro::Task<> write(Self self, quint64 g, QString text);
  static QCoro::Task<> restoreOn(Self self, quint64 g);
  void keepRegisterUrls(const QList<SiteUrl>& urls);

  std::shared_ptr<AuthSessionState> state_;
  AuthPeers peers_;
  QList<SiteUrl> registerUrls_;
  std::optional<SharedTask<bool>> fetch_;
  quint64 fetchGeneration_ = 0;
};

}  // namespace quorvex
