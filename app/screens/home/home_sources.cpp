/*
 * Each setter stores a value only when it differs from the held one and emits its signal after the
 * store, so a slot that reads the getter already sees the new value and a repeated set stays
 * silent.
 */
#include "screens/home/home_sources.h"

namespace quorvex {

void HomeSources::setUser(std::optional<UserInfo> user) {
  if (user == user_) return;
  user_ = std::move(user);
  emit userChanged();
}

void HomeSources::setRestriction(std::optional<AccountBlockReason> reason) {
  if (reason == restriction_) return;
  restriction_ = reason;
  emit restrictionChanged();
}

void HomeSources::setRecovery(RecoveryStatus status) {
  if (status == recovery_) return;
  recovery_ = status;
  emit recoveryChanged();
}

namespace {
// True only when the field changed. The five flags share flagsChanged(), which does not say which
// one moved, so a listener has to read again the flags it uses.
template <class T>
bool assign(T& field, T value) {
  if (field == value) return false;
  field = value;
  return true;
}
}  // namespace

void HomeSources::setConfigApplying(bool applying) {
  if (assign(configApplying_, applying)) emit flagsChanged();
}
void HomeSources::setSystemProxyFailed(bool failed) {
  if (assign(systemProxyFailed_, failed)) emit flagsChanged();
}
void HomeSources::setAccountRefreshBusy(bool busy) {
  if (assign(refreshBusy_, busy)) emit flagsChanged();
}
void HomeSources::setPaymentChecking(bool checking) {
  if (assign(paymentChecking_, checking)) emit flagsChanged();
}
void HomeSources::setPaymentConfirmUpdated(bool updated) {
  if (assign(paymentUpdated_, updated)) emit flagsChanged();
}

}  // namespace quorvex
