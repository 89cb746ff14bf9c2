#pragma once
// What a view of the signed-in account reads of the session, and nothing it
// could change: the user, whether the session is active, the block notice,
// and the two counters that tell an answer of an ended session or of a
// since-renewed token from a current one. AuthService is the one writer;
// screens hold it as this.
#include <QtGlobal>
#include <optional>

#include "account/user_info.h"

namespace quorvex {

class SessionReads {
 public:
  virtual ~SessionReads() = default;
  virtual const std::optional<UserInfo>& currentUser() const = 0;
  virtual bool isSessionPhaseActive() const = 0;
  virtual std::optional<AccountBlockReason> blockNotice() const = 0;
  // Moves at every session change.
  virtual quint64 currentGeneration() const = 0;
  // Renewals that stored new tokens.
  virtual int renewalCount() const = 0;
};

}  // namespace quorvex
