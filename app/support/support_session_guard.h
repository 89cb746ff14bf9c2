#pragma once
// One chat surface's life: whom the chat session in the page belongs to,
// and the guard that decides, each time the page's session identifier is
// read, what the customer-service code may do with it, so a chat session is
// never bound to the wrong account (after a sign-out and another sign-in on
// this device).
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "foundation/json/enum_desc.h"
#include "foundation/json/json.h"
#include "models/enums/screen_enums.h"

namespace quorvex {

QV_ENUM(SupportSessionAction, none, settle, wipeBeforeLoad, wipeVerified, writeTaint, bind, claim,
        issueReset);

struct SupportLifeState {
  SupportLifeMode mode = SupportLifeMode::closed;
  // Raised by every reset; a read begun under another one is superseded.
  int generation = 0;
  // The session identifier pinned in this life.
  std::optional<QString> seenSessionId;
  // The identifier that was current when the reset was issued.
  std::optional<QString> resetSessionId;
  bool resetIssued = false;
  // The stored binding record a wipe checks against.
  std::optional<Json> ownerRecord;
  // The chat may be shown in this life.
  bool shown = false;
  // Whom the pinned session was shown to; none with nobody signed in.
  std::optional<QString> ownerUserId;
  bool operator==(const SupportLifeState&) const = default;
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

SupportSessionDecision decideSupportSession(SupportLifeState& life, const QString& identifier,
                                            bool canonical, int readGeneration,
                                            const std::optional<ActiveLogin>& login,
                                            bool bindAllowed);

bool isPinnedTo(const SupportLifeState& life, const QString& identifier);
QString describeChatHost(const QUrl& url, bool canonical);
bool olderThanOneHour(const QDateTime& time, const QDateTime& now);
bool olderThanHalfHour(const QDateTime& time, const QDateTime& now);
bool stillCurrent(const SupportLifeState& life, int readGeneration,
                  const QString& identifier, const std::function<bool()>& check);

}  // namespace quorvex
