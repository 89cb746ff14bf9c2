#pragma once
// Decides, each time the chat page's session identifier is read, what the
// customer-service code may do with it, so a chat session is never bound to
// the wrong account (after a sign-out and another sign-in on this device).
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "foundation/json/enum_desc.h"

namespace quorvex {

QV_ENUM(SupportSessionState, closed, normal, wiping, settling, tainted);
QV_ENUM(SupportSessionAction, none, settle, wipeBeforeLoad, wipeVerified, writeTaint, bind, claim,
        issueReset);

struct SupportSessionGuard {
  SupportSessionState state = SupportSessionState::closed;
  quint64 generation = 0;
  std::optional<QString> pinned;
  std::optional<QString> resetIdentifier;
  bool resetIssued = false;
  std::optional<QString> verifiedRecord;
  QString ownerAccount;
};

struct SupportSessionDecision {
  SupportSessionAction action = SupportSessionAction::none;
  QString identifier;  // settle, bind, claim
  QString record;      // taint key (writeTaint), verified record (wipeVerified)
  QString reason;      // only for none
};

// A signed-in session whose generation is active.
struct ActiveLogin {
  QString accountId;
};

bool isSessionIdentifier(const QString& text);
// "sid#" + the first 16 hex digits of SHA-256(identifier).
QString shortSessionDigest(const QString& identifier);
QString sessionLogName(const QString& identifier);

SupportSessionDecision decideSupportSession(SupportSessionGuard& guard, const QString& identifier,
                                            bool canonical, quint64 readGeneration,
                                            const std::optional<ActiveLogin>& login,
                                            bool bindAllowed);

bool isPinnedTo(const SupportSessionGuard& guard, const QString& identifier);
QString describeChatHost(const QUrl& url, bool canonical);
bool olderThanOneHour(const QDateTime& time, const QDateTime& now);
bool olderThanHalfHour(const QDateTime& time, const QDateTime& now);
bool stillCurrent(const SupportSessionGuard& guard, quint64 readGeneration,
                  const QString& identifier, const std::function<bool()>& check);

}  // namespace quorvex
