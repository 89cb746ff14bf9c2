/*
 * Uses a change counter to tell a notice raised at start-up from a later one.
 */
#include "account/block_notice.h"

namespace quorvex {

void BlockNotice::set(std::optional<AccountBlockReason> reason) {
  if (notice_ == reason) return;
  notice_ = reason;
  ++changes_;
}

void BlockNotice::raise(AccountBlockReason reason) {
  set(reason);
  raisedAt_ = changes_;
}

void BlockNotice::withdraw() {
  if (!raisedAt_) return;
  const quint64 token = *raisedAt_;
  raisedAt_.reset();
  // Raised as change 1, then replaced as change 2: the token no longer matches and the newer
  // notice stays.
  if (changes_ == token && notice_) {
    notice_.reset();
    ++changes_;
  }
}

}  // namespace quorvex
