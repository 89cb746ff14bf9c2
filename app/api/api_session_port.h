#pragma once
// What the request pipeline needs of the signed-in session, which the
// accounts layer owns: the authentication generation, the bearer token, one
// token renewal on a rejection, and the expiry handler.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

#include "foundation/async/generation.h"

namespace quorvex {

class AppContext;

enum class TokenRefreshOutcome { renewed, superseded, rejected, transient };

class ApiSessionPort {
 public:
  virtual ~ApiSessionPort();
  virtual quint64 currentGeneration() const = 0;
  // The generation is the current one and the session is active.
  virtual bool isGenerationActive(quint64 generation) const = 0;
  // The session was ended (signed out, expired): texts address a signed-out user.
  virtual bool isInvalidated() const = 0;
  virtual QCoro::Task<std::optional<QString>> accessToken() = 0;
  // One renewal per generation; concurrent callers share it. `rejectedToken`
  // is the bearer the rejected request carried: when the session already
  // holds another one, a renewal has happened meanwhile.
  virtual QCoro::Task<TokenRefreshOutcome> refresh(quint64 generation, QString rejectedToken) = 0;
  virtual void onAuthExpired(quint64 generation) = 0;
};

class TokenRenewal;

// The session as far as the API layer can keep it alone: tokens in memory
// and in auth.bin (SecureStorage), the one token renewal, and a generation
// that moves when the session ends. The accounts layer replaces
// it with its own through ApiClient::setSessionPort.
class StoredTokenSession final : public ApiSessionPort {
 public:
  explicit StoredTokenSession(AppContext& context);
  ~StoredTokenSession() override;

  quint64 currentGeneration() const override { return generation_.current(); }
  bool isGenerationActive(quint64 generation) const override;
  bool isInvalidated() const override { return invalidated_; }
  QCoro::Task<std::optional<QString>> accessToken() override;
  QCoro::Task<TokenRefreshOutcome> refresh(quint64 generation, QString rejectedToken) override;
  void onAuthExpired(quint64 generation) override;

  // A new session (after sign-in): new generation, active.
  void beginSession();
  // Ends the session locally: new generation, invalidated.
  void endSession();

  // Renewals that stored new tokens.
  int renewalCount() const;

 private:
  AppContext& context_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Generation generation_;
  bool invalidated_ = false;
  std::unique_ptr<TokenRenewal> renewal_;
};

}  // namespace quorvex
