#pragma once
// Whether what an earlier account left on this machine must be torn down
// before a sign-in or registration establishes its session.
#include <QString>
#include <optional>

#include "account/user_cache.h"

namespace quorvex {

struct ResidueVerdict {
  bool teardown = false;
  QString code;
  QString text;
};

ResidueVerdict decideResidue(std::optional<QString> email, bool userInMemory,
                             std::optional<QString> userInMemoryEmail,
                             std::optional<AccountOwnershipSignals> ownership);

// "a***@example.com": e-mail addresses never reach a log whole.
QString maskEmail(const QString& email);

}  // namespace quorvex
