/*
 * Deletes the traffic store files of a folder that were last changed before a cutoff, one batch
 * per round and within a time budget. A round reads the cursor (the last name looked at before),
 * lists the folder once, lets SweepCandidateWindow pick the next names in order, checks and
 * deletes those, and commits the new cursor. The cursor is held both in memory and in a small
 * file, so progress survives a failed write while the process runs. The steps share the round's
 * deadline. Time is tested between file calls, so a single blocking call can still run over.
 */
#include "traffic/retention_sweep.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>

#include "traffic/traffic_store_file.h"

namespace quorvex {

namespace {

const QRegularExpression& storePattern() {
  // Matches u12.bin, u12.bin.bak and u12.bin.tmp, but not x12.bin or u12.bin.old. What does not
  // match is not offered for deletion.
  static const QRegularExpression re(QStringLiteral("^u\\d+\\.bin(\\.bak|\\.tmp)?$"));
  return re;
}

// Joins the time left with a step's own cap: for a cap of 400, 250 ms left gives 250 and 900 ms
// left gives 400.
qint64 clampMs(qint64 v, qint64 hi) { return std::clamp<qint64>(v, 0, hi); }

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
QString baseName(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

bool isNotFound(const std::exception& e) {
  const auto* fs = dynamic_cast<const FileSystemError*>(&e);
  return fs && fs->osError() == ENOENT;
}

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The deadline of one round or one bounded step.
struct Deadline {
  // Held by reference: the time source must outlive the deadline.
  const SweepTime& time;
  qint64 endMs;
  // A passed deadline reads as 0, not below, so the result can be handed on as a budget.
  qint64 left() const { return std::max<qint64>(0, endMs - time()); }
};

enum class TempDelete { done, timedOut };

// Deletes a cursor temporary file; a missing file is fine.
TempDelete deleteCursorTemp(SweepEnvironment& env, const QString& path, qint64 capMs,
                            bool* warned) {
  // warned is set but not cleared here, so a caller can pass one flag through many deletes.
  const qint64 start = env.time();
  try {
    env.ops.removeFile(path);
  } catch (const std::exception& e) {
    if (!isNotFound(e)) {
      logTrafficSample(QStringLiteral("cursor tmp-orphan delete failed path=%1: %2\n")
                           .arg(path, errorText(e)),
                       LogLevel::warning);
      *warned = true;
    }
  }
  // The delete cannot be broken off, so its time is measured afterwards. timedOut means it was
  // slow, not that the file is still there.
  if (env.time() - start > capMs) {
    logTrafficSample(QStringLiteral("cursor tmp-orphan delete timed out path=%1; stopping this "
                                    "round to keep the write lane moving")
                         .arg(path),
                     LogLevel::warning);
    *warned = true;
    return TempDelete::timedOut;
  }
  return TempDelete::done;
}

}  // namespace

SweepTime steadySweepTime() {
  // A steady clock has an arbitrary start: use its values for differences, not against cutoffMs,
  // which is wall time since the epoch.
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

DirectoryScanResult boundedDirectoryScan(
    const QString& folder, const QString& label, const QString& tag,
    std::optional<int> entryLimit,
    const std::function<std::optional<DirectoryScanStop>(const DirEntry&)>& onFile,
    qint64 budgetMs, const SweepTime& time, const std::optional<std::vector<DirEntry>>& entries) {
  // scanned counts entries of every kind, and stop tells the caller whether the listing is whole.
  // Callers must look at it before they conclude that a name is absent.
  DirectoryScanResult out;
  if (budgetMs <= 0) {
    out.stop = DirectoryScanStop::timeout;
    return out;
  }
  const Deadline deadline{time, time() + budgetMs};
  // One entry; false ends the scan with out.stop set.
  auto visit = [&](const DirEntry& entry) -> bool {
    if (deadline.left() <= 0) {
      out.stop = DirectoryScanStop::timeout;
      return false;
    }
    // Tested before counting: with a limit of 3, a fourth entry ends the scan as scanLimit, while
    // a folder of just three ends as completed.
    if (entryLimit && out.scanned >= *entryLimit) {
      out.stop = DirectoryScanStop::scanLimit;
      return false;
    }
    ++out.scanned;
    // Other kinds use up time and the limit but do not reach onFile.
    if (entry.kind != FileKind::file) return true;
    try {
      if (auto stop = onFile(entry)) {
        out.stop = *stop;
        return false;
      }
    } catch (const std::exception& e) {
      logTrafficSample(QStringLiteral("%1 %2 onFile 回调抛出(按 error 收口): %3\n")
                           .arg(tag, label, errorText(e)),
                       LogLevel::warning);
      // The listing counts as incomplete, since the entries after this one go unseen.
      out.stop = DirectoryScanStop::error;
      return false;
    }
    return true;
  };

  // Given entries stand in for the disk: the folder is not opened, while the time and entry limits
  // still hold.
  if (entries) {
    for (const DirEntry& e : *entries)
      if (!visit(e)) return out;
    out.stop = DirectoryScanStop::completed;
    return out;
  }
  const QByteArray native = QFile::encodeName(folder);
  // O_NOFOLLOW refuses a folder whose last path component is a symbolic link, and O_DIRECTORY
  // refuses anything but a directory.
  const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    // Saved first, as close may change errno. If fdopendir fails, the descriptor is still ours to
    // close; once it succeeds, closedir does that.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (err == ENOENT) {
      // No folder means nothing to list: the scan is complete, and vanished tells this from an
      // empty folder.
      out.vanished = true;
      out.stop = DirectoryScanStop::completed;
      return out;
    }
    logTrafficSample(QStringLiteral("%1 %2 启动枚举失败: %3\n")
                         .arg(tag, label, QString::fromLocal8Bit(strerror(err))),
                     LogLevel::warning);
    out.stop = DirectoryScanStop::error;
    return out;
  }
  // Closes the folder on every way out of the loop, a throw included. fd belongs to the stream, so
  // fstatat below may use it until then.
  struct Close {
    DIR* d;
    ~Close() { ::closedir(d); }
  } closer{dir};
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Without the reset an old value would look like an error.
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      const int err = errno;
      if (err == 0) {
        out.stop = DirectoryScanStop::completed;
      } else if (err == ENOENT) {
        out.stop = DirectoryScanStop::completed;
        out.vanished = true;
      } else {
        logTrafficSample(QStringLiteral("%1 %2 枚举中止: %3")
                             .arg(tag, label, QString::fromLocal8Bit(strerror(err))),
                         LogLevel::warning);
        out.stop = DirectoryScanStop::error;
      }
      return out;
    }
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    DirEntry entry;
    entry.path = folder + u'/' + QFile::decodeName(name);
    if (e->d_type == DT_REG) {
      entry.kind = FileKind::file;
    } else if (e->d_type == DT_UNKNOWN) {
      // Some file systems do not fill in d_type, so ask for the status. AT_SYMLINK_NOFOLLOW keeps
      // a link from passing as the file it points to.
      struct stat st {};
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        entry.kind = FileKind::file;
    }
    if (!visit(entry)) return out;
  }
}

bool isTrafficStoreName(const QString& name) { return storePattern().match(name).hasMatch(); }

// Reads what commitSweepCursor writes: "1|u12.bin" gives u12.bin, while "2|u12.bin", "|u12.bin"
// and "1|notes.txt" give nothing, and the round then starts from the head.
std::optional<QString> parseSweepCursor(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty() || t.size() > 513) return std::nullopt;
  const qsizetype bar = t.indexOf(u'|');
  if (bar <= 0) return std::nullopt;
  if (t.left(bar) != QLatin1String("1")) return std::nullopt;
  const QString name = t.mid(bar + 1);
  if (!isTrafficStoreName(name)) return std::nullopt;
  return name;
}

std::optional<QString> SweepCursorStore::get(const QString& folder) const {
  std::lock_guard lock(mutex_);
  auto it = names_.constFind(folder);
  if (it == names_.constEnd()) return std::nullopt;
  // The copy is made while the lock is held, so no iterator leaves the mutex.
  return *it;
}

void SweepCursorStore::set(const QString& folder, const QString& name) {
  std::lock_guard lock(mutex_);
  names_.insert(folder, name);
}

void SweepCursorStore::remove(const QString& folder) {
  std::lock_guard lock(mutex_);
  names_.remove(folder);
}

void SweepCandidateWindow::insert(QStringList& list, const QString& name) const {
  // Keeps the limit_ smallest names in order: with a limit of 3 and u1.bin, u3.bin, u5.bin held,
  // u2.bin pushes out u5.bin and u7.bin is turned away. offer has already refused a limit of 0,
  // for which last() would meet an empty list.
  if (list.size() >= limit_ && !(name < list.last())) return;
  auto pos = std::lower_bound(list.begin(), list.end(), name);
  list.insert(pos, name);
  if (list.size() > limit_) list.removeLast();
}

void SweepCandidateWindow::offer(const QString& name) {
  if (limit_ <= 0) return;
  // Names compare as text, so u10.bin comes before u9.bin; the order only has to be the same in
  // every round. The cursor's own name goes to wrap_, as it was looked at last time.
  if (!cursor_ || name > *cursor_)
    insert(after_, name);
  else
    insert(wrap_, name);
}

QStringList SweepCandidateWindow::batch(bool listingComplete) const {
  // With a limit of 4, two names after the cursor and three before it, the batch is those two and
  // the first two of the three. After a cut-short listing more names may follow the cursor, so it
  // does not wrap.
  if (listingComplete && after_.size() < limit_)
    return after_ + wrap_.mid(0, limit_ - after_.size());
  return after_.mid(0, limit_);
}

bool SweepCandidateWindow::wraps(bool listingComplete) const {
  // Must keep the same condition as batch, or the log would report a wrap that did not happen.
  return listingComplete && after_.size() < limit_ && !wrap_.isEmpty();
}

QString RetentionSweepResult::text() const {
  auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
  return QStringLiteral("matched=%1 inspections=%2 deleted=%3 fresh=%4 statFailed=%5 failed=%6 "
                        "wrapped=%7 hitBudget=%8 listingCompleted=%9 cursorCommitted=%10")
      .arg(matched)
      .arg(inspections)
      .arg(deleted)
      .arg(fresh)
      .arg(statFailed)
      .arg(failed)
      .arg(b(wrapped), b(hitBudget), b(listingCompleted), b(cursorCommitted));
}

std::optional<QString> readSweepCursor(SweepEnvironment& env, const QString& folder,
                                       qint64 budgetMs) {
  // Memory wins over the file: it may be ahead, if the last write failed.
  if (auto held = env.cursors.get(folder)) return held;
  if (budgetMs <= 0) return std::nullopt;
  const QString path = folder + u'/' + kSweepCursorName;
  try {
    const qint64 start = env.time();
    StoreFileRead read = readStoreFileBounded(env.ops, path, 256);
    // A read that took too long is dropped even if it succeeded. Both throws end in the catch
    // below, which logs and starts from the head.
    if (env.time() - start > budgetMs) throw std::runtime_error("cursor read timed out");
    if (read.status == RawFileReadStatus::transient) throw std::runtime_error(read.error.toStdString());
    // Missing, empty or 257 bytes and more: start from the head.
    if (read.status != RawFileReadStatus::ok || read.bytes.isEmpty()) return std::nullopt;
    return parseSweepCursor(QString::fromUtf8(read.bytes));
  } catch (const std::exception& e) {
    logTrafficSample(QStringLiteral("cursor read failed at %1 (starting from head this round): %2")
                         .arg(folder, errorText(e)));
    return std::nullopt;
  }
}

void commitSweepCursor(SweepEnvironment& env, const QString& folder, const QString& name) {
  // Memory first: if the write throws, the next round still goes on from this name.
  env.cursors.set(folder, name);
  env.writer.writeString(folder + u'/' + kSweepCursorName, QStringLiteral("1|") + name);
}

bool clearSweepCursor(SweepEnvironment& env, const QString& folder, qint64 budgetMs) {
  try {
    const Deadline deadline{env.time, env.time() + std::max<qint64>(0, budgetMs)};
    env.cursors.remove(folder);
    bool ok = true;
    try {
      env.ops.removeFile(folder + u'/' + kSweepCursorName);
    } catch (const std::exception& e) {
      if (!isNotFound(e)) {
        logTrafficSample(QStringLiteral("cursor main file delete failed at %1: %2\n")
                             .arg(folder, errorText(e)),
                         LogLevel::warning);
        ok = false;
      }
    }
    // Collected first and deleted after the scan, so the folder does not change while it is being
    // listed.
    QStringList temps;
    DirectoryScanResult scan = boundedDirectoryScan(
        folder, QStringLiteral("cursor orphan sweep"), QStringLiteral("[traffic-sample]"),
        std::nullopt,
        [&](const DirEntry& e) -> std::optional<DirectoryScanStop> {
          if (baseName(e.path).startsWith(kSweepCursorTempPrefix)) temps << e.path;
          return std::nullopt;
        },
        deadline.left(), env.time, env.entries);
    // A cut-short listing may have missed some files: those found are still deleted, but the
    // result is false.
    if (!scan.complete()) ok = false;
    bool warned = false;
    for (const QString& path : temps) {
      if (deadline.left() <= 0) {
        logTrafficSample(QStringLiteral("cursor orphan sweep ran out of the shared round budget at "
                                        "%1; the rest stays for the next round")
                             .arg(path),
                         LogLevel::warning);
        return false;
      }
      // Each delete gets at most 800 ms, or what is left of the budget; a slow one ends the loop.
      if (deleteCursorTemp(env, path, clampMs(deadline.left(), 800), &warned) ==
          TempDelete::timedOut)
        return false;
    }
    return ok && !warned;
  } catch (const std::exception& e) {
    logTrafficSample(QStringLiteral("cursor clear threw at %1: %2\n").arg(folder, errorText(e)),
                     LogLevel::warning);
    return false;
  }
}

RetentionSweepResult retentionSweep(SweepEnvironment& env, const QString& folder, qint64 cutoffMs) {
  const Deadline round{env.time, env.time() + kSweepRoundMs};
  RetentionSweepResult r;
  // With no cursor the window treats every name as coming after it, which is a start from the
  // head.
  const std::optional<QString> cursorIn = readSweepCursor(env, folder, clampMs(round.left(), 400));
  SweepCandidateWindow window(cursorIn);
  QStringList temps;

  // Listing gets six tenths of the time left, so that checks, deletes and the cursor keep a share:
  // with 1000 ms left it stops at 600.
  const DirectoryScanResult scan = boundedDirectoryScan(
      folder, QStringLiteral("retention sweep"), QStringLiteral("[traffic-sample]"), std::nullopt,
      [&](const DirEntry& e) -> std::optional<DirectoryScanStop> {
        const QString name = baseName(e.path);
        if (name.startsWith(kSweepCursorTempPrefix)) {
          temps << e.path;
        } else if (isTrafficStoreName(name)) {
          // Counts every store name seen, also those the window turns away, for the comparison
          // with inspections at the end.
          ++r.matched;
          window.offer(name);
        }
        return std::nullopt;
      },
      round.left() * 6 / 10, env.time, env.entries);
  r.listingCompleted = scan.complete();
  const QStringList batch = window.batch(r.listingCompleted);
  r.wrapped = window.wraps(r.listingCompleted);
  r.hitBudget = scan.stop == DirectoryScanStop::timeout || scan.stop == DirectoryScanStop::scanLimit;

  std::optional<QString> cursorOut;
  QString firstPath;
  QString firstError;
  auto keepError = [&](const QString& path, const QString& error) {
    // The summary line has room for the first error only; the counters tell of the others.
    if (firstPath.isEmpty()) {
      firstPath = path;
      firstError = error;
    }
  };
  for (const QString& name : batch) {
    if (round.left() <= 0) {
      r.hitBudget = true;
      break;
    }
    ++r.inspections;
    // Moved before the check, so a file that cannot be read or deleted does not hold up the names
    // behind it in later rounds.
    cursorOut = name;
    const QString path = folder + u'/' + name;
    const qint64 cap = clampMs(round.left(), 400);
    const qint64 start = env.time();
    std::optional<FileStatus> st;
    try {
      st = env.ops.status(path);
    } catch (const std::exception& e) {
      ++r.statFailed;
      keepError(path, errorText(e) + u'\n');
      continue;
    }
    // An answer that comes too late counts as a failed status, and the file is kept.
    if (env.time() - start > cap) {
      ++r.statFailed;
      keepError(path, QStringLiteral("stat timed out\n"));
      continue;
    }
    // A file changed exactly at the cutoff stays.
    if (st && st->modifiedMs >= cutoffMs) {
      ++r.fresh;
      continue;
    }
    try {
      // No status means that the file is already gone.
      if (st) env.ops.removeFile(path);
      ++r.deleted;  // gone already counts as deleted
    } catch (const std::exception& e) {
      if (isNotFound(e)) {
        ++r.deleted;
      } else {
        ++r.failed;
        keepError(path, errorText(e));
      }
    }
  }

  bool warned = false;
  // With no store file matched, clearSweepCursor below removes the temporary files instead.
  if (r.listingCompleted && r.matched > 0) {
    for (const QString& path : temps) {
      if (round.left() <= 0) {
        warned = true;
        break;
      }
      if (deleteCursorTemp(env, path, clampMs(round.left(), 800), &warned) == TempDelete::timedOut)
        break;
    }
  }

  // No store file is left for the cursor to point at, so it is removed from memory and disk.
  if (r.listingCompleted && r.matched == 0) {
    if (!clearSweepCursor(env, folder, round.left())) warned = true;
  } else if (r.listingCompleted && cursorOut) {
    try {
      // Reached only after a whole listing: a cut-short one may have missed names below this one,
      // and moving past them would put them off until the wrap.
      commitSweepCursor(env, folder, *cursorOut);
      r.cursorCommitted = true;
    } catch (const std::exception& e) {
      logTrafficSample(QStringLiteral("cursor commit failed (progress kept in memory): ") +
                       errorText(e));
    }
  }
  // Names were left over: with 10 matched and 4 inspected, 6 wait for later rounds, and the line
  // below becomes a warning.
  if (r.inspections < r.matched) r.hitBudget = true;

  QString line = QStringLiteral("retention sweep ") + r.text() +
                 QStringLiteral(" scanned=%1 stop=%2 cursorIn=%3 cursorOut=%4 deadline=%5")
                     .arg(scan.scanned)
                     .arg(memberName(scan.stop), cursorIn.value_or(QStringLiteral("<head>")),
                          cursorOut.value_or(QStringLiteral("<unchanged>")),
                          QDateTime::fromMSecsSinceEpoch(cutoffMs).toString(Qt::ISODate));
  if (!firstPath.isEmpty()) line += QStringLiteral(" first=%1 err=%2").arg(firstPath, firstError);
  const bool warning = warned || r.failed > 0 || r.statFailed > 0 || r.hitBudget || !r.listingCompleted;
  logTrafficSample(line, warning ? LogLevel::warning : LogLevel::info);
  return r;
}

}  // namespace quorvex
