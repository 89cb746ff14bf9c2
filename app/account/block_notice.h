#pragma once
// The account-block notice: set from the current user, or raised at start-up
// from the cached account; the next sign-in withdraws a raised notice unless
// it changed meanwhile.
#include <QtGlobal>
#include <optional>

#include "account/user_info.h"

namespace quorvex {

class BlockNotice {
 public:
  std::optional<AccountBlockReason> current() const { return notice_; }
  void set(std::optional<AccountBlockReason> reason);
  void raise(AccountBlockReason reason);
  void withdraw();

 private:
  std::optional<AccountBlockReason> notice_;
  // Counts changes, so a withdrawal leaves a notice set after the raise.
  quint64 changes_ = 0;
  std::optional<quint64> raisedAt_;
};

}  // namespace quorvex
