/*
 * Decides what may be done with a chat session identifier each time the page's one is read.
 * `decideSupportSession` is a state machine that returns a decision and also changes the life
 * state it is given, so it should run once per read, with the generation noted when that read
 * began. A session is pinned in `seenSessionId`; another identifier taints the life, except while
 * a wipe waits for its reset to bring one. `stillCurrent` lets a caller confirm later that a
 * decision still holds.
 */
#include "support/support_session_guard.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace quorvex {
namespace {

SupportSessionDecision none(const char* reason) {
  SupportSessionDecision d;
  d.reason = QString::fromLatin1(reason);
  return d;
}

SupportSessionDecision with(SupportSessionAction action, QString identifier = {},
                            QString record = {}) {
  SupportSessionDecision d;
  d.action = action;
  d.identifier = std::move(identifier);
  d.record = std::move(record);
  return d;
}

// The pinned session comes first, the new one second. Digests keep the identifiers themselves out
// of the key, which is 39 characters long: 6 + 16 + 1 + 16.
QString taintKey(const QString& pinned, const QString& fresh) {
  return "taint|" + shortSessionDigest(pinned) + "," + shortSessionDigest(fresh);
}

// The record as stored: a text as it is, anything else in its JSON form.
QString recordText(const std::optional<Json>& record) {
  if (!record || record->is_null()) return {};
  if (record->is_string()) return QString::fromStdString(record->get<std::string>());
  return QString::fromStdString(record->dump());
}

}  // namespace

// Only lower-case hex digits match; a full identifier has 44 characters, 8 for the prefix and 36
// for the rest.
bool isSessionIdentifier(const QString& text) {
  static const QRegularExpression re(QStringLiteral(
      "^session_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
  return re.match(text).hasMatch();
}

QString shortSessionDigest(const QString& identifier) {
  // Sixteen hex digits are the first 8 of the hash's 32 bytes.
  return QString::fromLatin1(
      QCryptographicHash::hash(identifier.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

QString sessionLogName(const QString& identifier) { return "sid#" + shortSessionDigest(identifier); }

SupportSessionDecision decideSupportSession(SupportLifeState& g, const QString& id,
                                            bool canonical, int readGeneration,
                                            const std::optional<ActiveLogin>& login,
                                            bool bindAllowed) {
  // These four checks leave the state untouched, and the first that fails names the reason. A read
  // begun before a reset carries the old generation and stops at the second.
  if (g.mode == SupportLifeMode::closed) return none("closed");
  if (readGeneration != g.generation) return none("superseded");
  if (!isSessionIdentifier(id)) return none("shape");
  if (!canonical) return none("not canonical");
  switch (g.mode) {
    case SupportLifeMode::tainted: return none("tainted");
    case SupportLifeMode::settling:
      if (!g.seenSessionId) {
        // Nothing is pinned without a login, so a later read can still settle the session.
        if (!login) return none("settling no login");
        g.seenSessionId = id;
        return with(SupportSessionAction::settle, id);
      }
      if (*g.seenSessionId != id) {
        g.mode = SupportLifeMode::tainted;
        return with(SupportSessionAction::writeTaint, {}, taintKey(*g.seenSessionId, id));
      }
      // Until a reset was issued, the same identifier settles again at every read; after one, it
      // asks for the verified wipe again.
      if (!g.resetIssued) return with(SupportSessionAction::settle, id);
      return with(SupportSessionAction::wipeVerified, {}, recordText(g.ownerRecord));
    case SupportLifeMode::normal:
      // Comes before the login check, so a changed session is noticed even with nobody signed in.
      if (g.seenSessionId && *g.seenSessionId != id) {
        g.mode = SupportLifeMode::tainted;
        return with(SupportSessionAction::writeTaint, {}, taintKey(*g.seenSessionId, id));
      }
      g.seenSessionId = id;
      if (!login) return none("pinned no login");
      // A missing owner compares as an empty text, so a login with a real account id is refused
      // until an owner is recorded.
      if (login->accountId != g.ownerUserId.value_or(QString())) return none("pinned, shown to another login");
      return with(bindAllowed ? SupportSessionAction::bind : SupportSessionAction::claim, id);
    case SupportLifeMode::wiping:
      // The first read while wiping notes the identifier to be replaced and asks for the reset.
      // Raising the generation, say from 3 to 4, makes reads begun under 3 come back as
      // superseded.
      if (!g.resetIssued) {
        g.resetSessionId = id;
        g.resetIssued = true;
        ++g.generation;
        return with(SupportSessionAction::issueReset);
      }
      // The same identifier means the reset has not taken effect yet. A different one is pinned as
      // the new session; `resetIssued` stays true, which is what later reads in settling go by.
      if (g.resetSessionId && *g.resetSessionId == id) return none("reset pending");
      g.mode = SupportLifeMode::settling;
      g.seenSessionId = id;
      g.resetSessionId.reset();
      return with(SupportSessionAction::wipeVerified, {}, recordText(g.ownerRecord));
    case SupportLifeMode::closed: break;
  }
  return none("closed");
}

// A session seen while settling does not count as pinned here; the mode must be normal.
bool isPinnedTo(const SupportLifeState& g, const QString& id) {
  return g.mode == SupportLifeMode::normal && g.seenSessionId && *g.seenSessionId == id;
}

// Only the host is written, never the path or query; an empty host shows as "-".
QString describeChatHost(const QUrl& url, bool canonical) {
  const QString host = url.host();
  return "host=" + (host.isEmpty() ? QStringLiteral("-") : host) +
         " canonical=" + (canonical ? "true" : "false");
}

bool olderThanOneHour(const QDateTime& time, const QDateTime& now) {
  // Milliseconds are scaled to microseconds and the comparison is strict: exactly one hour,
  // 3600000 ms, is not older, 3600001 ms is. A time in the future gives a negative span and false.
  return time.msecsTo(now) * 1000 > 3600000000LL;
}

bool olderThanHalfHour(const QDateTime& time, const QDateTime& now) {
  // Here the exact half hour does count: 1800000 ms gives 1800000000, just above the limit, while
  // 1799999 ms gives 1799999000 and stays below.
  return time.msecsTo(now) * 1000 > 1799999999LL;
}

bool stillCurrent(const SupportLifeState& g, int readGeneration, const QString& id,
                  const std::function<bool()>& check) {
  // `check` runs last, only when generation and pin still match; an empty one counts as passed.
  return g.generation == readGeneration && isPinnedTo(g, id) && (!check || check());
}

}  // namespace quorvex
