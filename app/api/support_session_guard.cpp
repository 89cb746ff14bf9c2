#include "api/support_session_guard.h"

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

QString taintKey(const QString& pinned, const QString& fresh) {
  return "taint|" + shortSessionDigest(pinned) + "," + shortSessionDigest(fresh);
}

}  // namespace

bool isSessionIdentifier(const QString& text) {
  static const QRegularExpression re(QStringLiteral(
      "^session_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
  return re.match(text).hasMatch();
}

QString shortSessionDigest(const QString& identifier) {
  return QString::fromLatin1(
      QCryptographicHash::hash(identifier.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

QString sessionLogName(const QString& identifier) { return "sid#" + shortSessionDigest(identifier); }

SupportSessionDecision decideSupportSession(SupportSessionGuard& g, const QString& id,
                                            bool canonical, quint64 readGeneration,
                                            const std::optional<ActiveLogin>& login,
                                            bool bindAllowed) {
  if (g.state == SupportSessionState::closed) return none("closed");
  if (readGeneration != g.generation) return none("superseded");
  if (!isSessionIdentifier(id)) return none("shape");
  if (!canonical) return none("not canonical");
  switch (g.state) {
    case SupportSessionState::tainted: return none("tainted");
    case SupportSessionState::settling:
      if (!g.pinned) {
        if (!login) return none("settling no login");
        g.pinned = id;
        return with(SupportSessionAction::settle, id);
      }
      if (*g.pinned != id) {
        g.state = SupportSessionState::tainted;
        return with(SupportSessionAction::writeTaint, {}, taintKey(*g.pinned, id));
      }
      if (!g.resetIssued) return with(SupportSessionAction::settle, id);
      return with(SupportSessionAction::wipeVerified, {}, g.verifiedRecord.value_or(QString()));
    case SupportSessionState::normal:
      if (g.pinned && *g.pinned != id) {
        g.state = SupportSessionState::tainted;
        return with(SupportSessionAction::writeTaint, {}, taintKey(*g.pinned, id));
      }
      g.pinned = id;
      if (!login) return none("pinned no login");
      if (login->accountId != g.ownerAccount) return none("pinned, shown to another login");
      return with(bindAllowed ? SupportSessionAction::bind : SupportSessionAction::claim, id);
    case SupportSessionState::wiping:
      if (!g.resetIssued) {
        g.resetIdentifier = id;
        g.resetIssued = true;
        ++g.generation;
        return with(SupportSessionAction::issueReset);
      }
      if (g.resetIdentifier && *g.resetIdentifier == id) return none("reset pending");
      g.state = SupportSessionState::settling;
      g.pinned = id;
      g.resetIdentifier.reset();
      return with(SupportSessionAction::wipeVerified, {}, g.verifiedRecord.value_or(QString()));
    case SupportSessionState::closed: break;
  }
  return none("closed");
}

bool isPinnedTo(const SupportSessionGuard& g, const QString& id) {
  return g.state == SupportSessionState::normal && g.pinned && *g.pinned == id;
}

QString describeChatHost(const QUrl& url, bool canonical) {
  const QString host = url.host();
  return "host=" + (host.isEmpty() ? QStringLiteral("-") : host) +
         " canonical=" + (canonical ? "true" : "false");
}

bool olderThanOneHour(const QDateTime& time, const QDateTime& now) {
  return time.msecsTo(now) * 1000 > 3600000000LL;
}

bool olderThanHalfHour(const QDateTime& time, const QDateTime& now) {
  return time.msecsTo(now) * 1000 > 1799999999LL;
}

bool stillCurrent(const SupportSessionGuard& g, quint64 readGeneration, const QString& id,
                  const std::function<bool()>& check) {
  return g.generation == readGeneration && isPinnedTo(g, id) && (!check || check());
}

}  // namespace quorvex
