/*
 * Turns the service's message list into checked rows and keeps them, with the read and pop-up
 * marks, for one signed-in session. The first-fetch timer, an announced revision and a manual
 * refresh all end in `fetchForRevision`, which starts the `runFetch` coroutine; its answer
 * replaces `held_`, and `publish` derives the visible list and the unread count from `held_`,
 * `readIds` and the clock. `start` must run before announcements or refreshes have an effect.
 * `stop` raises `session_` and the destructor lowers `*alive_`, so an answer that comes too late
 * is dropped.
 */
#include <QDateTime>
#include <QUrl>

#include "api/api_client.h"
#include "api/endpoint_service.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "foundation/logging/log_file_writer.h"
#include "foundation/text/outside_text.h"
#include "platform/preferences_store.h"
#include "support/support_services.h"

namespace quorvex {

namespace {

const QString kRevisionKey = QStringLiteral("app_messages_revision_v1");
const QString kReadKey = QStringLiteral("app_messages_read_ids_v1");
const QString kShownKey = QStringLiteral("app_messages_popup_shown_ids_v1");
// Outside text is bounded before a screen lays it out.
constexpr qsizetype kMaxTitle = 200;
constexpr qsizetype kMaxContent = 4000;
constexpr qsizetype kMaxLabel = 40;

// Takes a JSON integer or a decimal text: 42 and " 42 " both give 42, while 4.5, "4.5", "" and
// null give nothing.
std::optional<qint64> integerOf(const Json& value) {
  if (value.is_number_integer()) return value.get<qint64>();
  if (value.is_string()) {
    bool ok = false;
    const qint64 n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

// Whatever is not recognised counts as false, a missing field included: 2 and " YES " are true,
// 1.0 and "on" are false.
bool flagOf(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<qint64>() != 0;
  if (value.is_string()) {
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes");
  }
  return false;
}

// The bound counts UTF-16 units of the converted text, not bytes. A number or null under the key
// gives an empty text; it is not converted.
QString textOf(const Json& object, const char* key, qsizetype bound) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>()).left(bound);
}

// An absent key becomes a null value, which `integerOf` and `flagOf` already turn into nothing and
// false, so the parse needs no check per field.
Json fieldOf(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? Json() : *it;
}

// An action opens only on the service's own hosts; anything else is no
// button, and the log names it without its query.
QString actionAddressOf(const QString& url, qint64 id, const LinkHosts& hosts) {
  const QString link = url.trimmed();
  // An empty link goes back unlogged, since a message without an action is no refusal.
  if (link.isEmpty() || isServiceHostLink(link, hosts)) return link;
  appLog(QStringLiteral("[AppMessageCoordinator] message %1: action link refused (not an https page of the "
                        "service): %2")
             .arg(id)
             .arg(maskSecretsInLine(link).left(200)),
         LogLevel::warning);
  return {};
}

// Ids are stored as decimal texts, the form `saveIds` writes. An entry that is no number is
// skipped, and a missing store or key gives an empty set.
QSet<qint64> idsFrom(PreferencesStore* prefs, const QString& key) {
  QSet<qint64> out;
  if (!prefs) return out;
  for (const QString& text : prefs->getStringList(key).value_or(QStringList())) {
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    if (ok) out.insert(id);
  }
  return out;
}

// A store write the caller does not wait for; its failure is logged.
QCoro::Task<> loggedSave(QCoro::Task<bool> saving, QString failureLine) {
  // The arguments are taken by value because the caller returns while the write may still be
  // running. Everything thrown is caught here: the callers discard the task, so nobody else would
  // see the failure.
  QString why;
  try {
    if (co_await std::move(saving)) co_return;
    why = QStringLiteral("not written to the preferences file");
  } catch (...) {
    why = describeException(std::current_exception());
  }
  appLog(failureLine + why, LogLevel::warning);
}

}  // namespace

QList<AppMessage> parseAppMessages(const Json& data, const LinkHosts& linkHosts) {
  QList<AppMessage> out;
  if (!data.is_array()) return out;
  QSet<qint64> seen;
  for (const Json& entry : data) {
    if (!entry.is_object()) continue;
    const std::optional<qint64> id = integerOf(fieldOf(entry, "id"));
    // A repeated id would make one read mark cover two rows: the first stays.
    if (!id || *id <= 0 || seen.contains(*id)) continue;
    seen.insert(*id);
    AppMessage m;
    m.id = *id;
    m.title = withoutBidiControls(textOf(entry, "title", kMaxTitle));
    m.content = withoutBidiControls(textOf(entry, "content", kMaxContent));
    const QString level = textOf(entry, "level", kMaxLabel);
    // A missing, empty or non-text level leaves the struct's default in place.
    if (!level.isEmpty()) m.level = level;
    m.isPinned = flagOf(fieldOf(entry, "is_pinned"));
    m.isForcePopup = flagOf(fieldOf(entry, "is_force_popup"));
    // The address is cut before it is checked, so the text that passed the host check is the one
    // stored.
    m.actionUrl = actionAddressOf(textOf(entry, "action_url", 2048), *id, linkHosts);
    m.actionLabel = withoutBidiControls(textOf(entry, "action_label", kMaxLabel));
    // A missing or unreadable expiry becomes 0, which `unexpiredAt` takes as never expiring.
    m.expireAt = integerOf(fieldOf(entry, "expire_at")).value_or(0);
    m.createdAt = integerOf(fieldOf(entry, "created_at")).value_or(0);
    out << m;
  }
  return out;
}

// Both pointers are used by a coroutine that suspends, so they must outlive the request.
// `endpoints` is read only after a successful answer; a failed one leaves the list empty and the
// code tells why.
QCoro::Task<AppMessageFetch> fetchAppMessages(ApiClient* api, const EndpointService* endpoints) {
  QCoro::Task<ApiEnvelope> asking = api->get(QStringLiteral("/client-api/v1/system/messages"));
  const ApiEnvelope answer = co_await std::move(asking);
  AppMessageFetch out;
  out.code = answer.code;
  out.message = answer.message;
  // The hosts as they are when the answer came.
  if (answer.ok()) out.messages = parseAppMessages(answer.data, endpoints->linkHosts());
  if (answer.meta) out.revision = answer.meta->appMessagesRevision;
  co_return out;
}

bool hasOpenableAction(const AppMessage& message) {
  if (message.actionUrl.isEmpty()) return false;
  // The parse kept only links on the service's hosts; what reaches a button
  // is checked for its form again.
  const QUrl url(message.actionUrl, QUrl::StrictMode);
  // A user name or password before the host is refused too, because it can make an address look as
  // if it led elsewhere.
  return url.isValid() && url.scheme() == QLatin1String("https") && url.userInfo().isEmpty() && !url.host().isEmpty();
}

AppMessageCoordinator::AppMessageCoordinator() = default;
// A suspended `runFetch` holds its own share of the flag, so it can still read it after this
// object is gone.
AppMessageCoordinator::~AppMessageCoordinator() { *alive_ = false; }

Clock& AppMessageCoordinator::clockRef() const { return clock ? *clock : appClock(); }
// Wall-clock time, because expiry is given in epoch seconds; the division drops the fraction, so
// 1999 ms is second 1.
qint64 AppMessageCoordinator::nowSeconds() const { return clockRef().nowMs() / 1000; }

bool AppMessageCoordinator::coolingDown() const {
  // Measured on the monotonic clock, so a change of the system time neither lengthens nor shortens
  // the wait. At the deadline itself the wait is over.
  return coolDownUntilMs_ && clockRef().monotonicMs() < *coolDownUntilMs_;
}

// A second call while started does nothing. The mark sets are replaced, not merged, so marks of an
// earlier account do not stay in memory when a store is joined.
void AppMessageCoordinator::start() {
  if (started) return;
  started = true;
  if (prefs) {
    if (const auto stored = prefs->getInt(kRevisionKey)) lastRevision_ = *stored;
    readIds = idsFrom(prefs, kReadKey);
    popupShownIds = idsFrom(prefs, kShownKey);
  }
  publish();
  if (!held_.isEmpty()) return;
  firstFetch_ = clockRef().startSingleShot(kFirstFetch, [this] {
    // The stored revision itself is asked for, not the one after it: the list is not kept between
    // runs, so it has to be fetched even when nothing changed.
    if (started) fetchForRevision(lastRevision_.value_or(1));
  });
}

// Ends the session but leaves the marks and `lastRevision_` in memory. The in-flight flag is
// lowered here because the old session's `runFetch` returns before it would do so. `held_` is
// cleared before `publish`, which then shows an empty list and no unread messages.
void AppMessageCoordinator::stop() {
  started = false;
  if (fetchInFlight.value()) fetchInFlight.set(false);
  ++session_;
  firstFetch_.reset();
  // The next session may fetch at once, even if this one ended in a cool-down.
  coolDownUntilMs_.reset();
  fetched_ = false;
  if (announced_) announced_->reset();
  held_.clear();
  publish();
}

// With revision 7 known and a list fetched, 7 is declined and 8 wanted; before the first list of
// the session even 5 is wanted.
bool AppMessageCoordinator::wantsRevision(qint64 revision) const {
  // Once a list came in this session, an old revision needs nothing: the
  // list's own answer names it, and an empty list must not fetch again.
  return !(lastRevision_ && revision <= *lastRevision_ && (fetched_ || !held_.isEmpty()));
}

// Built at first use, because `clock` is joined after construction and the gate takes the clock in
// force at that moment.
RevisionGate& AppMessageCoordinator::announced() {
  if (!announced_)
    announced_ = std::make_unique<RevisionGate>(QStringLiteral("[AppMessageCoordinator] "),
                                                RevisionGate::kAnnouncedFetchInterval, &clockRef());
  return *announced_;
}

void AppMessageCoordinator::onRevisionReceived(qint64 revision) {
  if (!started || revision <= 0) return;
  // Without a known revision the store is asked once more, so the announcement is compared with
  // what an earlier run saved.
  if (!lastRevision_ && prefs) {
    if (const auto stored = prefs->getInt(kRevisionKey)) lastRevision_ = *stored;
  }
  if (!wantsRevision(revision)) return;
  // A revision that rises on every answer would fetch on every answer; the
  // one held back is fetched when the minute ends, if it is still newer.
  const bool now = announced().admit(revision, [this](qint64 held) {
    // Asked again when the held-back revision comes due: by then `stop` may have run, or another
    // fetch may have brought that revision.
    if (started && wantsRevision(held)) fetchForRevision(held);
  });
  if (now) fetchForRevision(revision);
}

// Passes by `wantsRevision` and the announcement gate, so only a running fetch, a cool-down or a
// missing `fetch` holds it back. With 7 known it asks for 8, with none for 1.
void AppMessageCoordinator::refreshNow() {
  if (started) fetchForRevision(lastRevision_ ? *lastRevision_ + 1 : 1);
}

void AppMessageCoordinator::fetchForRevision(qint64 revision) {
  // A running fetch serves the newer revision too; a failed one cools down.
  if (fetchInFlight.value() || coolingDown() || !fetch) return;
  // Raised before the coroutine starts, since `runFetch` may finish before the call returns;
  // raised afterwards, the flag would then stay up with no fetch running.
  fetchInFlight.set(true);
  QCoro::Task<> running = runFetch(this, alive_, session_, revision);
  Q_UNUSED(running);
}

// Static, with its own copy of `alive`, so that after the wait it can find out whether `self`
// still exists before touching it.
QCoro::Task<> AppMessageCoordinator::runFetch(AppMessageCoordinator* self, std::shared_ptr<bool> alive, int session,
                                              qint64 revision) {
  AppMessageFetch answer;
  try {
    QCoro::Task<AppMessageFetch> fetching = self->fetch(revision);
    answer = co_await std::move(fetching);
  } catch (const std::exception& e) {
    // A thrown failure becomes an answer with code -1 and so takes the same cool-down path as a
    // refusal by the service.
    answer.code = -1;
    answer.message = QString::fromUtf8(e.what());
  }
  // `*alive` must be tested first, because `session_` is a member of an object that may be gone.
  // An answer from an ended session also leaves the in-flight flag alone: it may belong to the new
  // session's fetch.
  if (!*alive || session != self->session_) co_return;
  self->fetchInFlight.set(false);
  if (answer.code != 0) {
    // A failure at monotonic 5000 ms blocks fetches until 65000 ms. The list held so far stays.
    self->coolDownUntilMs_ = self->clockRef().monotonicMs() + std::chrono::milliseconds(kCoolDown).count();
    appLog(QStringLiteral("[AppMessageCoordinator] fetch failed code=%1 msg=%2; cooling down 60s")
               .arg(answer.code)
               .arg(answer.message.left(200)),
           LogLevel::warning);
    co_return;
  }
  const qint64 now = self->nowSeconds();
  // The new list replaces the old one whole, so a message the service no longer sends disappears.
  self->held_.clear();
  for (const AppMessage& m : std::as_const(answer.messages))
    if (m.unexpiredAt(now)) self->held_ << m;
  // Only a revision the service named is stored: a made-up one would hide
  // the next real revision from the refresh's last + 1.
  if (answer.revision && (!self->lastRevision_ || *answer.revision >= *self->lastRevision_)) {
    // The known revision never goes down: with 7 known, an answer naming 6 still delivers its list
    // but leaves 7 in place.
    self->lastRevision_ = *answer.revision;
    if (self->prefs) {
      QCoro::Task<> saving = loggedSave(self->prefs->setInt(kRevisionKey, *answer.revision),
                                        QStringLiteral("[AppMessageCoordinator] save revision failed: "));
      Q_UNUSED(saving);
    }
  }
  self->coolDownUntilMs_.reset();
  // Set for an empty list too; `held_` alone could not tell that a list had come.
  self->fetched_ = true;
  self->publish();
}

// Expiry is judged at the time of the call, and expired messages stay in `held_`. With three held,
// one of them expired and another read, two are visible and one is unread.
void AppMessageCoordinator::publish() {
  const qint64 now = nowSeconds();
  QList<AppMessage> visible;
  int unread = 0;
  for (const AppMessage& m : std::as_const(held_)) {
    if (!m.unexpiredAt(now)) continue;
    visible << m;
    if (!readIds.contains(m.id)) ++unread;
  }
  messages.set(std::move(visible));
  unreadCount.set(unread);
}

void AppMessageCoordinator::saveIds(const QString& key, const QSet<qint64>& ids) {
  if (!prefs) return;
  QList<qint64> sorted(ids.begin(), ids.end());
  // A set has no fixed order; sorting makes equal marks give the same stored list. The whole set
  // is written each time, not just the new id.
  std::sort(sorted.begin(), sorted.end());
  QStringList texts;
  for (qint64 id : sorted) texts << QString::number(id);
  QCoro::Task<> saving =
      loggedSave(prefs->setStringList(key, texts), QStringLiteral("[AppMessageCoordinator] save ids failed: "));
  Q_UNUSED(saving);
}

// The id need not belong to a held message. A repeated mark returns early, without a write or a
// publish.
void AppMessageCoordinator::markRead(qint64 id) {
  if (readIds.contains(id)) return;
  readIds.insert(id);
  saveIds(kReadKey, readIds);
  publish();
}

// The two sets are saved separately, so a message already read but not yet shown writes only the
// shown list.
void AppMessageCoordinator::markPopupShown(qint64 id) {
  const bool shownNew = !popupShownIds.contains(id);
  const bool readNew = !readIds.contains(id);
  if (!shownNew && !readNew) return;
  popupShownIds.insert(id);
  readIds.insert(id);
  if (shownNew) saveIds(kShownKey, popupShownIds);
  if (readNew) saveIds(kReadKey, readIds);
  publish();
}

std::optional<AppMessage> AppMessageCoordinator::pendingForcePopup() const {
  if (!started) return std::nullopt;
  const qint64 now = nowSeconds();
  // Held order decides, so once the first forced message is marked as shown, the next call gives
  // the one after it.
  for (const AppMessage& m : held_)
    if (m.isForcePopup && !popupShownIds.contains(m.id) && m.unexpiredAt(now)) return m;
  return std::nullopt;
}

// Collects all new marks first, so many messages cost one write and one publish.
void AppMessageCoordinator::markAllRead() {
  bool added = false;
  for (const AppMessage& m : std::as_const(held_)) {
    if (readIds.contains(m.id)) continue;
    readIds.insert(m.id);
    added = true;
  }
  if (!added) return;
  saveIds(kReadKey, readIds);
  publish();
}

}  // namespace quorvex
