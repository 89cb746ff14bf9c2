#pragma once
// The session as a screen test sets it: a signed-in user (or one read where
// the test keeps it, such as its HomeSources), active, not blocked, and the
// two counters the test moves itself.
#include <optional>

#include "account/session_reads.h"

namespace quorvex::test {

struct SessionValues final : SessionReads {
  std::optional<UserInfo> user;
  // When set, the user is read here instead, so the card and the dashboard
  // see one account as in the client.
  const std::optional<UserInfo>* userAt = nullptr;
  bool active = true;
  std::optional<AccountBlockReason> block;
  quint64 generation = 0;
  int renewals = 0;

  const std::optional<UserInfo>& currentUser() const override { return userAt ? *userAt : user; }
  bool isSessionPhaseActive() const override { return active; }
  std::optional<AccountBlockReason> blockNotice() const override { return block; }
  quint64 currentGeneration() const override { return generation; }
  int renewalCount() const override { return renewals; }
};

}  // namespace quorvex::test
