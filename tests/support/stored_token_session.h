#pragma once
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

#include "api/api_session_port.h"
#include "foundation/async/generation.h"

namespace quorvex {

class AppContext;
class TokenRenewal;

// The session as far as the API layer can keep it alone, for tests and
// sample programs that run the service client without the accounts layer:
// tokens in auth.bin (SecureStorage), the one token renewal, and a
// generation that moves when the session ends.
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
