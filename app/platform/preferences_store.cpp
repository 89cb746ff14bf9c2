/*
 * Keeps the preferences as one JSON object in memory and mirrors it to disk. Reads look only at
 * that map; a change edits the map, takes the next sequence number and waits until a single writer
 * loop has tried to save a state that includes it. File reading and writing run on a worker, which
 * works on copies and not on the store's members. Since the store can be destroyed during a wait,
 * the longer coroutines hold a QPointer and test it after resuming. Opening must succeed before a
 * change is applied.
 */
#include "platform/preferences_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "foundation/async/clock.h"
#include "foundation/async/worker.h"
#include "foundation/files/atomic_file.h"
#include "foundation/files/file_system_error.h"
#include "foundation/recovery/truncated_json.h"
#include "platform/user_folders.h"
#include "foundation/async/kept_copy.h"

namespace quorvex {

namespace {

// With nowMs 5000, "/a/p.json" becomes "/a/p.json.corrupt-5000", a sibling in the same folder, so
// a rename stays within one directory.
QString damagedCopyPath(const QString& path, qint64 nowMs) {
  return path + QStringLiteral(".corrupt-") + QString::number(nowMs);
}

}  // namespace

PreferencesStore::PreferencesStore(AppContext& context) : context_(context) {
  closingHook_ = context_.onClosing([this] { close(); });
}

PreferencesStore::~PreferencesStore() {
  context_.dropClosingHook(closingHook_);
  // Removed from a live context, or waited on again while it closed.
  close();
}

void PreferencesStore::close() {
  // Coroutines still waiting on a write or for the writer to go idle are
  // told the store is gone instead of being left suspended. They resume
  // right here, so mark the store as going first.
  closing_ = true;
  // Loops because a completed waiter resumes inside complete() and may queue another entry. Each
  // round moves the vector into a local first, so such an addition cannot disturb the iteration.
  while (!pendingWrites_.empty() || !idleWaiters_.empty()) {
    auto pending = std::move(pendingWrites_);
    pendingWrites_.clear();
    for (auto& write : pending) write.done.complete(false);
    auto idle = std::move(idleWaiters_);
    idleWaiters_.clear();
    for (auto& waiter : idle) waiter.complete();
  }
}

QCoro::Task<QString> PreferencesStore::filePath() {
  if (!path_.isEmpty()) co_return keptCopy(path_);
  UserFolders& folders = context_.service<UserFolders>();
  const QString support = co_await folders.applicationSupport();
  co_return support + QLatin1Char('/') + fileName();
}

PreferencesStore::Loaded PreferencesStore::readFile(const QString& path) {
  Loaded result;
  result.entries = Json::object();
  QFile file(path);
  // A missing file is a normal first start: an empty object, not damaged. An existing file that
  // cannot be opened or read throws instead, so an I/O error is not taken for damage and written
  // over.
  if (!file.exists()) return result;
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                             file.errorString().toStdString());
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                             file.errorString().toStdString());
  }
  // With exceptions switched off a syntax error gives a discarded value. An empty file ends up
  // here too and counts as damaged.
  Json parsed = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    result.damaged = true;
    // A file cut short keeps the members that were whole.
    if (std::optional<Json> kept = salvageJsonObjectPrefix(bytes)) {
      result.entries = std::move(*kept);
      const std::string prefix = keyPrefix().toStdString();
      for (auto it = result.entries.begin(); it != result.entries.end(); ++it) {
        // Entries without the prefix stay in result.entries and return to the file, but are not
        // reported. For "quorvex.profile" holding the text {"a":1}, keptKeys gets "profile" and
        // then "profile.a".
        if (it.key().compare(0, prefix.size(), prefix) != 0) continue;
        const QString key = QString::fromStdString(it.key().substr(prefix.size()));
        result.keptKeys << key;
        if (!it->is_string()) continue;
        const Json inner = Json::parse(it->get<std::string>(), nullptr, false);
        if (inner.is_object())
          for (auto member = inner.begin(); member != inner.end(); ++member)
            result.keptKeys << key + u'.' + QString::fromStdString(member.key());
      }
    }
    return result;
  }
  result.entries = std::move(parsed);
  return result;
}

QCoro::Task<PreferencesStore::Loaded> PreferencesStore::load() {
  QPointer<PreferencesStore> self(this);
  const QString path = co_await filePath();
  if (!self) throw std::runtime_error("preferences store closed");
  // Set before the read, because noteDamage() and the writer take the path from here.
  self->path_ = path;
  // Reading may touch a slow disk; keep it off the interface thread.
  // Awaitables are built in named locals first: GCC 12 mishandles
  // temporaries with captures inside a co_await expression.
  QCoro::Task<Loaded> reading = runOnWorker([path] { return readFile(path); });
  Loaded loaded = co_await std::move(reading);
  if (loaded.damaged) {
    qWarning("[preferences] %s is not a JSON object; kept %d readable keys", qUtf8Printable(fileName()),
             int(loaded.keptKeys.size()));
  }
  co_return loaded;
}

QCoro::Task<void> PreferencesStore::open() {
  if (opened_) co_return;
  SharedTask<void> flight =
      opening_.run([this] { return openOnce(QPointer<PreferencesStore>(this)); });
  co_await flight;
}

QCoro::Task<void> PreferencesStore::openOnce(QPointer<PreferencesStore> self) {
  Loaded loaded = co_await self->load();
  if (!self) throw std::runtime_error("preferences store closed");
  if (self->opened_) co_return;
  self->entries_ = std::move(loaded.entries);
  self->opened_ = true;
  if (loaded.damaged) self->noteDamage(loaded);
}

void PreferencesStore::noteDamage(const Loaded& loaded) {
  damaged_ = true;
  // Both fields are set before persist(), since a writer started there copies them before its
  // first wait.
  damagedCopy_ = damagedCopyPath(path_, appClock().nowMs());
  // Only the first damage is kept for damage(); a later one found by reload() still gets its own
  // copy name.
  if (!damage_) damage_ = PreferencesDamage{damagedCopy_, loaded.keptKeys};
  // What was read goes back at once, so nothing later reads the damaged
  // bytes again (the start-up repair would otherwise empty the file).
  QCoro::Task<bool> writing = persist();
  // A QCoro task starts running when called, so dropping it here does not stop the write; nobody
  // waits for its result.
  Q_UNUSED(writing);
}

// The pointer aims into entries_ and lasts only until the map next changes, as an insertion can
// move the members. The getters copy the value out before returning.
const PreferencesStore::Json* PreferencesStore::find(const QString& key) const {
  if (!opened_) return nullptr;
  const auto it = entries_.find((keyPrefix() + key).toStdString());
  if (it == entries_.end()) return nullptr;
  return &*it;
}

std::optional<QString> PreferencesStore::getString(const QString& key) const {
  const Json* value = find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return QString::fromStdString(value->get<std::string>());
}

std::optional<qint64> PreferencesStore::getInt(const QString& key) const {
  const Json* value = find(key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  // The parser stores non-negative numbers as unsigned, so a plain 5 from the file takes this
  // branch, while one from setInt() stays signed. 9223372036854775807 still fits;
  // 9223372036854775808 answers none rather than wrapping to a negative.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(u);
  }
  return value->get<std::int64_t>();
}

std::optional<bool> PreferencesStore::getBool(const QString& key) const {
  const Json* value = find(key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<QStringList> PreferencesStore::getStringList(const QString& key) const {
  const Json* value = find(key);
  if (!value || !value->is_array()) return std::nullopt;
  QStringList list;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::nullopt;
    list.append(QString::fromStdString(item.get<std::string>()));
  }
  return list;
}

bool PreferencesStore::containsKey(const QString& key) const {
  return find(key) != nullptr;
}

QStringList PreferencesStore::keys() const {
  QStringList result;
  if (!opened_) return result;
  const std::string prefix = keyPrefix().toStdString();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it.key().size() >= prefix.size() && it.key().compare(0, prefix.size(), prefix) == 0) {
      result.append(QString::fromStdString(it.key().substr(prefix.size())));
    }
  }
  return result;
}

namespace {

using Json = nlohmann::ordered_json;

Json toJson(const QString& value) {
  return Json(value.toStdString());
}
Json toJson(qint64 value) {
  return Json(static_cast<std::int64_t>(value));
}
Json toJson(bool value) {
  return Json(value);
}
Json toJson(const QStringList& value) {
  Json list = Json::array();
  for (const QString& item : value) list.push_back(item.toStdString());
  return list;
}

}  // namespace

// Not a coroutine: the value is converted before put() returns its task, so the reference
// arguments need not outlive the call.
QCoro::Task<bool> PreferencesStore::setString(const QString& key, const QString& value) {
  return put(key, toJson(value));
}

QCoro::Task<bool> PreferencesStore::setInt(const QString& key, qint64 value) {
  return put(key, toJson(value));
}

QCoro::Task<bool> PreferencesStore::setBool(const QString& key, bool value) {
  return put(key, toJson(value));
}

QCoro::Task<bool> PreferencesStore::setStringList(const QString& key, const QStringList& value) {
  return put(key, toJson(value));
}

QCoro::Task<bool> PreferencesStore::setValues(std::vector<std::pair<QString, Value>> values) {
  std::vector<std::pair<QString, Json>> json;
  json.reserve(values.size());
  for (auto& [key, value] : values) {
    json.emplace_back(std::move(key), std::visit([](const auto& v) { return toJson(v); }, value));
  }
  return putAll(std::move(json));
}

QCoro::Task<bool> PreferencesStore::put(QString key, Json value) {
  std::vector<std::pair<QString, Json>> one;
  one.emplace_back(std::move(key), std::move(value));
  return putAll(std::move(one));
}

QCoro::Task<bool> PreferencesStore::putAll(std::vector<std::pair<QString, Json>> values) {
  if (closing_) co_return false;
  // Opened first, since openOnce() replaces entries_ and would discard a value placed there
  // earlier. In this case memory changes only after the load.
  if (!opened_) {
    QPointer<PreferencesStore> self(this);
    try {
      co_await open();
    } catch (const std::exception& e) {
      QStringList keys;
      for (const auto& entry : values) keys << entry.first;
      qWarning("[preferences] write of %s skipped: %s", qUtf8Printable(keys.join(QLatin1Char(','))), e.what());
      co_return false;
    }
    if (!self) co_return false;
    QCoro::Task<bool> retry = self->putAll(std::move(values));
    co_return co_await retry;
  }
  // All keys go in before the one persist(), so one sequence number covers them and no write can
  // hold just some.
  for (auto& [key, value] : values) entries_[(keyPrefix() + key).toStdString()] = std::move(value);
  co_return co_await persist();
}

QCoro::Task<bool> PreferencesStore::remove(QString key) {
  if (closing_) co_return false;
  if (!opened_) {
    QPointer<PreferencesStore> self(this);
    try {
      co_await open();
    } catch (const std::exception& e) {
      qWarning("[preferences] removal of %s skipped: %s", qUtf8Printable(key), e.what());
      co_return false;
    }
    if (!self) co_return false;
    QCoro::Task<bool> retry = self->remove(key);
    co_return co_await retry;
  }
  entries_.erase((keyPrefix() + key).toStdString());
  co_return co_await persist();
}

QCoro::Task<bool> PreferencesStore::persist() {
  const quint64 seq = ++changeSeq_;
  Completer<bool> done;
  // The shared task must be taken before done is moved into the queue, and the entry queued before
  // the writer starts, so that the writer finds it.
  SharedTask<bool> result = done.task();
  pendingWrites_.push_back({seq, std::move(done)});
  if (!writing_) {
    // Set before the call because runWriter() runs at once up to its first wait; later changes
    // then join that writer instead of starting a second.
    writing_ = true;
    runWriter(QPointer<PreferencesStore>(this));
  }
  // Only the result is touched after this point: the store may be gone.
  try {
    co_return co_await result;
  } catch (const std::exception&) {
    co_return false;
  }
}

// One write at a time, each of the whole map as it stands when the write
// starts; changes made meanwhile are picked up by the next round, so the
// file never goes back to an older state.
QCoro::Task<void> PreferencesStore::runWriter(QPointer<PreferencesStore> self) {
  // Say changes 1 to 3 are queued: upTo is 3. A change 4 arriving during the write stays pending,
  // and as writtenSeq_ 3 is below changeSeq_ 4 another round follows.
  while (self && self->writtenSeq_ < self->changeSeq_) {
    const quint64 upTo = self->changeSeq_;
    const QString path = self->path_;
    const bool setAside = self->damaged_;
    const QString asidePath = self->damagedCopy_;
    const QByteArray bytes = QByteArray::fromStdString(
        self->entries_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    const AtomicFileWriter writer = atomicFileWriter();
    const qint64 nowMs = appClock().nowMs();
    auto write = [path, bytes, setAside, asidePath, writer, nowMs]() -> QString {
      if (setAside) {
        // Keep what could not be read instead of writing over it.
        const QString copy = asidePath.isEmpty() ? damagedCopyPath(path, nowMs) : asidePath;
        try {
          writer.ops().rename(path, copy);
        } catch (const FileSystemError& e) {
          // ENOENT means there is no file to keep, for instance because an earlier round moved it
          // aside and then failed to write. Other rename errors fall back to a copy with mode
          // 0600.
          if (e.osError() != ENOENT) {
            try {
              copyFileSync(writer.ops(), path, copy, 0600);
            } catch (const std::exception&) {
              // The write below goes on; the damaged bytes could not be kept.
            }
          }
        }
      }
      try {
        writer.writeBytes(path, bytes);
      } catch (const FileSystemError& e) {
        return e.text();
      } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
      }
      return QString();
    };
    QCoro::Task<QString> writing = runOnWorker(std::move(write));
    const QString error = co_await std::move(writing);
    if (!self) co_return;
    if (error.isEmpty()) {
      // Cleared only after a good write, so a failed round leaves the next one to try setting the
      // file aside again.
      self->damaged_ = false;
    } else {
      qWarning("[preferences] %s", qUtf8Printable(error));
    }
    // Moves on after a failure too, otherwise the loop would repeat a failing write without end.
    // The unsaved state stays in memory and goes out with the next change.
    self->writtenSeq_ = upTo;
    std::vector<PendingWrite> finished;
    auto& pending = self->pendingWrites_;
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->seq <= upTo) {
        finished.push_back(std::move(*it));
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    // Completed from a local list, as a resumed waiter may queue a new change or destroy the
    // store; the loop condition tests self again.
    for (auto& write : finished) write.done.complete(error.isEmpty());
  }
  if (!self) co_return;
  // Cleared before the idle waiters resume, because reload() checks it again on waking.
  self->writing_ = false;
  auto idle = std::move(self->idleWaiters_);
  self->idleWaiters_.clear();
  for (auto& waiter : idle) waiter.complete();
}

QCoro::Task<bool> PreferencesStore::reload() {
  QPointer<PreferencesStore> self(this);
  if (!opened_) {
    try {
      co_await open();
      co_return true;
    } catch (const std::exception&) {
      co_return false;
    }
  }
  // A write that lands after the read would leave memory and file apart, so
  // read only while no write is running, and again if one started meanwhile.
  for (;;) {
    while (self && !self->closing_ && self->writing_) {
      Completer<void> waiter;
      SharedTask<void> idle = waiter.task();
      self->idleWaiters_.push_back(std::move(waiter));
      co_await idle;
    }
    if (!self || self->closing_) co_return false;
    const quint64 seqBefore = self->changeSeq_;
    try {
      Loaded loaded = co_await self->load();
      if (!self) co_return false;
      // Memory changed or a write began during the read, so the loaded state may be old; taking it
      // would lose, say, change 5 made after seqBefore was 4.
      if (self->writing_ || self->changeSeq_ != seqBefore) continue;
      self->entries_ = std::move(loaded.entries);
      self->damaged_ = false;
      if (loaded.damaged) self->noteDamage(loaded);
      co_return true;
    } catch (const std::exception& e) {
      qWarning("[preferences] reload failed: %s", e.what());
      co_return false;
    }
  }
}

}  // namespace quorvex
