/*
 * Checks that the preferences file holds a JSON object and rebuilds it as "{}" when it does not.
 * repairPreferencesFile lets an open store settle, checks the content on a worker, sets the
 * damaged file aside, writes the empty one, starts a sweep of older copies and reloads the store.
 * The order protects the data: the damaged content is moved before its name is written again.
 * Failures of the repair and the sweep end in a console or log line, while preferencesFilePath
 * throws and leaves the handling to them.
 */
#include "settings/preferences_repair.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/worker.h"
#include "foundation/files/atomic_file.h"
#include "foundation/files/file_ops.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

// The timeout message in preferencesFilePath spells out the same 2 s and has to change with this
// value.
constexpr std::chrono::seconds kSupportLookupBudget(2);

void console(const QString& line) {
  qInfo().noquote() << line;
}

// Moves the damaged file aside (rename, else copy and delete); a failure
// of both is left to the rewrite that follows.
void setAside(const QString& path, const QString& copy, FileOps& ops) {
  try {
    ops.rename(path, copy);
    return;
  } catch (const std::exception&) {
  }
  try {
    // The copy comes before the delete, so a failed copy leaves the original in place. Mode 0600
    // keeps the copy readable by its owner only.
    copyFileSync(ops, path, copy, 0600);
    ops.removeFile(path);
  } catch (const std::exception&) {
  }
}

// A new file of our own in the name's place: whatever is there (a link
// included) is removed, never written through.
void writeEmptyDirectly(const QString& path, FileOps& ops) {
  try {
    ops.removeFile(path);
  } catch (const FileSystemError& e) {
    // A name that is already free is fine. Any other failure is passed on, since the exclusive
    // create needs the name to be gone.
    if (e.osError() != ENOENT) throw;
  }
  const int fd = ops.createExclusive(path, 0600);
  // Only the write and the sync are inside the try: on failure the descriptor is closed here and
  // the first error goes on. closeFile stays outside, so a failing close is not followed by a
  // second one.
  try {
    ops.writeAll(fd, "{}", path);
    ops.syncFile(fd, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ops.closeFile(fd, path);
}

}  // namespace

bool isHealthyPreferencesContent(const QByteArray& bytes) {
  if (bytes.isEmpty()) return false;
  // Stateless makes a character cut off at the end of the bytes an error; otherwise the decoder
  // would wait for the rest of it in a next call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) return false;
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return false;
  const std::string utf8 = trimmed.toStdString();
  // With exceptions switched off by the last argument, broken JSON comes back as a discarded
  // value. Text such as [1] parses but is refused below, as it is no object.
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(utf8, nullptr, false);
  return !parsed.is_discarded() && parsed.is_object();
}

QCoro::Task<QString> preferencesFilePath() {
  SharedTask<QString> lookup = AppPaths::instance().supportDirPath();
  QCoro::Task<BudgetResult<QString>> waiting =
      withBudget<QString>(lookup.wait(), kSupportLookupBudget);
  BudgetResult<QString> found = co_await waiting;
  // A timeout and a failed lookup both leave as exceptions, so the value is read only when there
  // is one.
  if (found.timedOut()) throw std::runtime_error("support folder lookup timed out after 2 s");
  found.rethrowIfFailed();
  co_return *found.value + u'/' + PreferencesStore::fileName();
}

void sweepCorruptCopiesIn(const QString& folder, const QString& fileName, qint64 nowMs,
                          FileOps& ops) {
  try {
    const auto folderStatus = ops.status(folder);
    if (!folderStatus || folderStatus->kind != FileKind::directory) return;
    const QString prefix = fileName + kCorruptCopyInfix;
    QStringList copies;
    for (const DirEntry& entry : ops.list(folder, std::size_t(-1), nullptr)) {
      if (entry.kind == FileKind::directory) continue;
      if (QFileInfo(entry.path).fileName().startsWith(prefix)) copies.append(entry.path);
    }
    if (copies.isEmpty()) return;
    // Descending text order puts the newest copy first: the paths differ only in their millisecond
    // stamps, which have 13 digits for present-day times and so sort as text like numbers.
    std::sort(copies.begin(), copies.end(), std::greater<QString>());
    // Copies after the first go whatever their age, and one that cannot be removed does not stop
    // the others.
    for (qsizetype i = 1; i < copies.size(); ++i) {
      try {
        ops.removeFile(copies[i]);
      } catch (const std::exception&) {
      }
    }
    const QString newest = copies.first();
    bool ok = false;
    qint64 stamp = QFileInfo(newest).fileName().mid(prefix.size()).toLongLong(&ok);
    if (!ok) {
      try {
        const auto status = ops.status(newest);
        if (!status) return;
        stamp = status->modifiedMs;
      } catch (const std::exception&) {
        return;  // no age known: the copy stays
      }
    }
    // A copy aged exactly 604800000 ms stays and one a millisecond older goes. A stamp in the
    // future gives a negative age, so that copy stays as well.
    if (nowMs - stamp > kCorruptCopyLifetimeMs) {
      try {
        ops.removeFile(newest);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
    // A failing listing ends the sweep; the next start tries again.
  }
}

QCoro::Task<void> sweepCorruptPreferenceCopies() {
  try {
    QCoro::Task<QString> lookup = preferencesFilePath();
    const QString path = co_await lookup;
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QString name = info.fileName();
    const qint64 now = appClock().nowMs();
    std::shared_ptr<FileOps> ops = currentFileOps();
    // The lambda holds its own shared pointer to the file operations, which keeps them alive while
    // the worker runs.
    QCoro::Task<void> sweeping =
        runOnWorker([folder, name, now, ops] { sweepCorruptCopiesIn(folder, name, now, *ops); });
    co_await sweeping;
  } catch (...) {
    appLog(QStringLiteral("[settings] corrupt preference copies not swept: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<bool> repairPreferencesFile() {
  AppContext& context = AppContext::current();
  try {
    QCoro::Task<QString> lookup = preferencesFilePath();
    const QString path = co_await lookup;
    PreferencesStore& store = context.service<PreferencesStore>();
    // Writes already under way land first, so the file read is the latest.
    if (store.isOpen()) {
      QCoro::Task<bool> settling = store.reload();
      co_await settling;
    }
    const qint64 now = appClock().nowMs();
    std::shared_ptr<FileOps> ops = currentFileOps();
    struct Found {
      bool exists = false;
      // Healthy until shown otherwise, so a missing file does not count as damage.
      bool healthy = true;
    };
    QCoro::Task<Found> checking = runOnWorker([path] {
      Found found;
      QFile file(path);
      if (!file.exists()) return found;
      found.exists = true;
      // A file that exists but cannot be opened is not taken for damaged: the exception ends the
      // repair with false before anything is moved.
      if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
      found.healthy = isHealthyPreferencesContent(file.readAll());
      return found;
    });
    const Found found = co_await checking;
    if (!found.exists || found.healthy) co_return false;

    const QString copy = path + kCorruptCopyInfix + QString::number(now);
    QCoro::Task<void> moving = runOnWorker([path, copy, ops] { setAside(path, copy, *ops); });
    co_await moving;
    // The fallback has to wait for the flag because co_await is not allowed inside a catch block.
    bool atomicWriteFailed = false;
    try {
      QCoro::Task<void> writing = writeStringAtomically(path, QStringLiteral("{}"));
      co_await writing;
    } catch (...) {
      appLog(QStringLiteral("[settings] empty preferences written in place: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
      atomicWriteFailed = true;
    }
    if (atomicWriteFailed) {
      QCoro::Task<void> direct = runOnWorker([path, ops] { writeEmptyDirectly(path, *ops); });
      co_await direct;
    }
    // Not awaited: the sweep goes on by itself and handles its own errors. It starts after the
    // move, and the copy just made carries the current time, so it normally sorts as the newest.
    sweepCorruptPreferenceCopies();
    if (store.isOpen()) {
      QCoro::Task<bool> reloading = store.reload();
      co_await reloading;
    }
    console(QStringLiteral("[SharedPreferencesRepair] rebuilt corrupted ") +
            PreferencesStore::fileName());
    co_return true;
  } catch (...) {
    console(QStringLiteral("[SharedPreferencesRepair] repair failed: ") +
            describeException(std::current_exception()));
    co_return false;
  }
}

}  // namespace quorvex
