/*
 * Stores a sealed pack beside a profile's main ciphertext and brings it back on a later cold read.
 * The encoder seals the pack's key, the profile id and the start of the main ciphertext under the
 * data key, and the decoder checks those bindings. A commit writes a pending file, renames it to
 * its ready name, then deletes older sidecars listed beforehand. File work runs in workers under a
 * time limit, and late handlers deal with what finishes after it. Failed cold reads and commits
 * are logged and answered with nullopt or false.
 */
#include "secure_storage/vault/ready_sidecar.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cerrno>

#include "foundation/app_context.h"
#include "foundation/async/duration_text.h"
#include "foundation/async/worker.h"
#include "foundation/files/file_system_error.h"
#include "foundation/files/managed_temp.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/storage_log.h"
#include "secure_storage/vault/profile_background.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/profile_owner_lock.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "secure_storage/vault/ready_registry.h"
#include "foundation/async/failure.h"

namespace quorvex {

using std::chrono::milliseconds;
using Stop = BoundedFileCollectionStopReason;

namespace {

constexpr char kMagic[8] = {'T', 'D', 'V', '2', 'D', 'R', '0', '1'};
// Each deletion waits this long on its own clock, whatever is left of the budget of the work
// around it.
constexpr milliseconds kSidecarDeleteWait{2000};

// Big-endian, so the files do not depend on the machine's byte order: 258 becomes 00 00 01 02.
void putU32(unsigned char* at, quint32 v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
quint32 getU32(const unsigned char* at) {
  quint32 v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | at[i];
  return v;
}
// Goes through the unsigned type so that the shifts work on the plain bit pattern; -1 becomes
// eight FF bytes and reads back as -1.
void putI64(unsigned char* at, qint64 value) {
  const auto v = static_cast<quint64>(value);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}
qint64 getI64(const unsigned char* at) {
  quint64 v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | at[i];
  return static_cast<qint64>(v);
}

const unsigned char* bytesOf(QByteArrayView v) {
  return reinterpret_cast<const unsigned char*>(v.data());
}

QString lastComponent(const QString& path) {
  return QFileInfo(path).fileName();
}

QString keyTextOf(const unsigned char* key) {
  unsigned char text[48] = {};
  // 32 bytes become 44 characters plus a terminating zero, which fits the 48. The buffer is
  // cleansed afterwards because it holds the key in readable form.
  const int n = EVP_EncodeBlock(text, key, 32);
  QString out = QString::fromLatin1(reinterpret_cast<const char*>(text), n);
  OPENSSL_cleanse(text, sizeof text);
  return out;
}

// Decoding is strict: an invalid character or any length other than 32 bytes throws, and the
// temporary copies are wiped before that.
SecretBytes decodeKeyText(const QString& keyText) {
  QByteArray latin = keyText.toLatin1();
  auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
  wipeByteArray(latin);
  if (!decoded || decoded.decoded.size() != 32) {
    wipeByteArray(decoded.decoded);
    throw VaultFormatError(QStringLiteral("persistent vault content key must be 32 bytes"));
  }
  return SecretBytes::takeFrom(decoded.decoded);
}

}  // namespace

// The cipher buffer is shared, so clearing it here empties it for every holder of the pointer.
void PackMaterial::wipe() {
  if (cipher) cipher->clear();
  wipeString(keyText);
}

// The leading nonce bytes in hex name the main file's generation: 12 bytes give the 24 digits in a
// sidecar's name. Once the main file starts with other bytes, its earlier sidecars no longer match
// by name.
QString sidecarGeneration(QByteArrayView mainCipher) {
  if (mainCipher.size() < crypto::kSealOverhead)
    throw VaultFormatError(QStringLiteral("main profile ciphertext too short"));
  return QString::fromLatin1(mainCipher.first(crypto::kNonceLength).toByteArray().toHex());
}

// The 16 random bytes make 32 digits, which keeps two commits for the same main file from sharing
// a path.
QString newReadySidecarPath(const QString& profilesFolder, qint64 id, QByteArrayView mainCipher) {
  return QStringLiteral("%1/%2.vault-%3-ready-%4")
      .arg(profilesFolder)
      .arg(id)
      .arg(sidecarGeneration(mainCipher), crypto::randomHex(16));
}

// Swaps only the last -ready- of the file name, so a folder whose name contains it stays as it is.
// Take /p/7.vault- followed by 24 digits, -ready- and 32 digits: the name starts at 3 and the
// marker lies 32 into it, so the offset is 35, and the tail resumes after the marker's 7
// characters. Both paths share a folder, so the rename stays inside one directory.
QString sidecarCandidatePath(const QString& readyPath) {
  const QString name = lastComponent(readyPath);
  const qsizetype at = name.lastIndexOf(QStringLiteral("-ready-"));
  if (at < 0)
    throw ArgumentError(QStringLiteral("finalPath"), readyPath,
                        QStringLiteral("persistent-ready final path must contain -ready-"));
  const qsizetype offset = readyPath.size() - name.size() + at;
  return readyPath.left(offset) + QStringLiteral("-pending-") + readyPath.mid(offset + 7);
}

// Pending files and other generations do not pass, so a half-written candidate is not picked up by
// a cold read.
bool isCurrentReadySidecarName(const QString& baseName, qint64 id, const QString& generation) {
  static const QRegularExpression tail(QStringLiteral("^[0-9a-f]{32}$"));
  const QString prefix = QStringLiteral("%1.vault-%2-ready-").arg(id).arg(generation);
  return baseName.startsWith(prefix) && tail.match(baseName.mid(prefix.size())).hasMatch();
}

// The result holds 8 bytes of magic, the two lengths, the sealed metadata, then the pack cipher as
// it came. With 86 bytes of sealed metadata and a pack of 1000, the pack starts at 102 and the
// file is 1102 bytes long.
SecretBytes encodeVaultSidecar(QByteArrayView mainCipher, const SecretBytes& dataKey,
                               const SecretBytes& packCipher, const QString& keyText,
                               qint64 profileId) {
  const qsizetype p = packCipher.size();
  // The decoder applies the same range, so a pack accepted here is not refused there for its
  // length.
  if (p < 28 || p > 1'048'604)
    throw VaultFormatError(QStringLiteral("persistent vault payload size out of range: %1").arg(p));
  SecretBytes key = decodeKeyText(keyText);
  if (mainCipher.size() < crypto::kSealOverhead)
    throw VaultFormatError(QStringLiteral("main profile ciphertext too short"));
  // Offsets in the metadata: two format bytes at 0, the profile id at 2, the start of the main
  // ciphertext at 10, the pack length at 22 and the pack key at 26, 58 bytes in all. The decoder
  // reads the same offsets, so both must change together.
  SecretBytes meta(kSidecarMetaLength);
  unsigned char* m = meta.data();
  m[0] = 1;
  m[1] = 1;
  putI64(m + 2, profileId);
  std::copy_n(bytesOf(mainCipher), 12, m + 10);
  putU32(m + 22, quint32(p));
  std::copy_n(key.data(), 32, m + 26);
  // The pack key goes into the file only inside the sealed metadata; the plain copies are cleared
  // as soon as the sealing is done.
  QByteArray wrapped = crypto::sealAesGcm(meta.view(), dataKey);
  meta.clear();
  key.clear();
  SecretBytes out(kSidecarHeaderLength + wrapped.size() + p);
  unsigned char* o = out.data();
  std::copy_n(kMagic, 8, o);
  putU32(o + 8, quint32(wrapped.size()));
  putU32(o + 12, quint32(p));
  std::copy_n(bytesOf(wrapped), wrapped.size(), o + 16);
  std::copy_n(packCipher.data(), p, o + 16 + wrapped.size());
  wipeByteArray(wrapped);
  return out;
}

// Checks run from the outside in: sizes and magic, then the sealed metadata, then its bindings to
// this profile and main file. A mismatch throws, so a caller gets a complete pack or none.
PackMaterial decodeVaultSidecar(QByteArrayView mainCipher, const SecretBytes& dataKey,
                                qint64 profileId, QByteArrayView file) {
  const qsizetype n = file.size();
  // The lower bound has to hold before the header fields are read below.
  if (n < kSidecarHeaderLength || n > kSidecarMaxLength)
    throw VaultFormatError(QStringLiteral("persistent vault sidecar size out of range: %1").arg(n));
  const unsigned char* f = bytesOf(file);
  if (!std::equal(kMagic, kMagic + 8, f))
    throw VaultFormatError(QStringLiteral("persistent vault sidecar magic mismatch"));
  // Held in 64 bits, so 16 + m + p cannot overflow. The sum must equal the file size exactly,
  // which refuses truncated files and trailing bytes and keeps the slice below inside the buffer.
  const qint64 m = getU32(f + 8);
  const qint64 p = getU32(f + 12);
  if (m <= 27 || m > kSidecarWrappedMetaMax || p <= 27 || p > 1'048'604 || 16 + m + p != n)
    throw VaultFormatError(QStringLiteral("persistent vault sidecar lengths are invalid"));
  SecretBytes meta = crypto::openAesGcm(file.sliced(16, m), dataKey);
  // Fixed offsets up to 57 are read next, so the size has to be exact.
  if (meta.size() != kSidecarMetaLength)
    throw VaultFormatError(QStringLiteral("persistent vault wrapped metadata size mismatch"));
  const unsigned char* md = meta.data();
  if (md[0] != 1 || md[1] != 1)
    throw VaultFormatError(QStringLiteral("persistent vault schema or format unsupported"));
  // Refuses another profile's sidecar that was put under this profile's name.
  if (getI64(md + 2) != profileId)
    throw VaultFormatError(QStringLiteral("persistent vault profile binding mismatch"));
  if (mainCipher.size() < crypto::kNonceLength)
    throw VaultFormatError(QStringLiteral("main profile ciphertext too short"));
  // The file name carries these 12 bytes too, but a name can change on its own; the sealed copy is
  // what ties the pack to this main file. Differences are gathered over all 12 bytes before the
  // single test.
  unsigned char diff = 0;
  for (int i = 0; i < 12; ++i) diff |= md[10 + i] ^ bytesOf(mainCipher)[i];
  if (diff != 0)
    throw VaultFormatError(QStringLiteral("persistent vault main-cipher binding mismatch"));
  // The header's length lies outside the seal, so it has to agree with the sealed one.
  if (getU32(md + 22) != quint32(p))
    throw VaultFormatError(QStringLiteral("persistent vault payload length binding mismatch"));
  PackMaterial out;
  // The pack cipher is handed on without being opened, so damage inside it does not show here.
  out.cipher = std::make_shared<SecretBytes>(f + 16 + m, p);
  out.keyText = keyTextOf(md + 26);
  return out;
}

// Comes back once the file is gone, the removal has failed or the wait has run out. The outcome is
// only logged, so callers cannot tell these apart; a file that was already absent counts as done.
QCoro::Task<> deleteSidecarFile(QString path, QString reason) {
  auto ops = currentFileOps();
  // Reports a removal that fails after the wait is over, when the coroutine may be gone; hence the
  // copies of path and reason.
  LateHandler<void> late = [path, reason](BudgetResult<void> end) {
    if (end.failed() && osErrorOf(end.error) != ENOENT)
      appLog(QStringLiteral("[vault-persistent] sidecar cleanup failed reason=%1 path=%2: %3")
                 .arg(reason, path, end.errorMessage),
             LogLevel::warning);
  };
  auto raced = onWorkerWithin(
      kSidecarDeleteWait, [ops, path] { ops->removeFile(path); }, std::move(late));
  const BudgetResult<void> r = co_await std::move(raced);
  if (r.ok()) co_return;
  if (r.failed() && osErrorOf(r.error) == ENOENT) {
    appLog(QStringLiteral("[vault-persistent] sidecar already absent during cleanup reason=%1 "
                          "path=%2")
               .arg(reason, path));
    co_return;
  }
  const QString error =
      r.timedOut() ? QStringLiteral("not done after %1").arg(formatDuration(kSidecarDeleteWait))
                   : r.errorMessage;
  appLog(QStringLiteral("[vault-persistent] sidecar cleanup failed reason=%1 path=%2: %3")
             .arg(reason, path, error),
         LogLevel::warning);
}

namespace {

// Runs the deletions one after the other, each with its own wait of 2 seconds, so a stalled disk
// can hold the caller for about 4.
QCoro::Task<> deleteBoth(QString candidate, QString ready, QString reason) {
  auto first = deleteSidecarFile(candidate, reason + QStringLiteral("-candidate"));
  co_await std::move(first);
  auto second = deleteSidecarFile(ready, reason + QStringLiteral("-ready"));
  co_await std::move(second);
}

// Writes under the pending name and renames afterwards, so a listing of ready names does not meet
// a half-written file. True means that the rename succeeded and the owner check still passed after
// it.
QCoro::Task<bool> writeAndPublishSidecar(Budget budget, std::shared_ptr<SecretBytes> bytes,
                                         QString readyPath, std::function<bool()> ownerCheck) {
  // Clears the buffer on the ways out of this coroutine, except after a write timeout, when the
  // worker may still be reading it.
  struct Zero {
    std::shared_ptr<SecretBytes>& held;
    bool armed = true;
    ~Zero() {
      if (armed && held) held->clear();
    }
  } zero{bytes};
  if (budget.expired()) co_return false;
  QString candidate;
  bool candidateWritten = false;
  try {
    candidate = sidecarCandidatePath(readyPath);
    auto ops = currentFileOps();
    auto jobs = AppContext::current().service<ProfileBackgroundJobs>().begin();
    // The ticket travels in the late handler and is marked done only after the leftover candidate
    // has been dealt with. It is shared so that copies of the handler refer to one ticket.
    LateHandler<void> lateWrite = [bytes, candidate,
                                   ticket = std::make_shared<ProfileBackgroundJobs::Ticket>(
                                       std::move(jobs))](BudgetResult<void> end) {
      bytes->clear();
      if (end.failed())
        appLog(QStringLiteral("[vault-persistent] late writer settle failed candidate=%1: %2")
                   .arg(candidate, end.errorMessage),
               LogLevel::warning);
      // Path and ticket are parameters, not captures: a coroutine keeps its parameters in its own
      // frame, while captures would go away with the lambda object when this handler returns.
      auto cleaning = [](QString path,
                         std::shared_ptr<ProfileBackgroundJobs::Ticket> t) -> QCoro::Task<> {
        auto deleting = deleteSidecarFile(path, QStringLiteral("late-writer-candidate"));
        co_await std::move(deleting);
        t->done();
      };
      // Not awaited: the task starts at once and runs on by itself.
      cleaning(candidate, ticket);
    };
    auto raced = onWorkerWithin(
        budget, [ops, candidate, bytes] { writeNewFileSync(*ops, candidate, bytes->view()); },
        lateWrite);
    const BudgetResult<void> wrote = co_await std::move(raced);
    // The worker may still be creating the candidate, so its deletion is left to the late handler.
    if (wrote.timedOut()) {
      zero.armed = false;  // the late handler zeroes once the worker lets go
      appLog(QStringLiteral("[vault-persistent] sidecar candidate write timed out path=%1 "
                            "candidate=%2 budget=%3: %4")
                 .arg(readyPath, candidate, formatDuration(budget.total()),
                      QStringLiteral("TimeoutException after ") + formatDuration(budget.total())),
             LogLevel::warning);
      co_return false;
    }
    // A failed write moves on to the catch block, after which both paths are deleted.
    wrote.rethrowIfFailed();
    candidateWritten = true;
    bytes->clear();
    // Ownership can be lost during an await, so it is asked again after the write and once more
    // after the rename.
    if (ownerCheck && !ownerCheck()) {
      auto deleting = deleteSidecarFile(candidate, QStringLiteral("writer-owner-lost"));
      co_await std::move(deleting);
      co_return false;
    }
    if (budget.expired()) {
      auto deleting = deleteSidecarFile(candidate, QStringLiteral("writer-budget-spent"));
      co_await std::move(deleting);
      co_return false;
    }
    auto settleJobs = std::make_shared<ProfileBackgroundJobs::Ticket>(
        AppContext::current().service<ProfileBackgroundJobs>().begin());
    // A rename that settles late may have left the file under either name, so both are deleted.
    LateHandler<void> lateRename = [candidate, readyPath, settleJobs](BudgetResult<void> end) {
      if (end.failed())
        appLog(QStringLiteral("[vault-persistent] late publish settle failed candidate=%1 "
                              "ready=%2: %3")
                   .arg(candidate, readyPath, end.errorMessage),
               LogLevel::warning);
      auto cleaning = [](QString c, QString r,
                         std::shared_ptr<ProfileBackgroundJobs::Ticket> t) -> QCoro::Task<> {
        auto deleting = deleteBoth(c, r, QStringLiteral("publish-timeout-settled"));
        co_await std::move(deleting);
        t->done();
      };
      cleaning(candidate, readyPath, settleJobs);
    };
    auto racedRename = onWorkerWithin(
        budget, [ops, candidate, readyPath] { ops->rename(candidate, readyPath); }, lateRename);
    const BudgetResult<void> renamed = co_await std::move(racedRename);
    if (renamed.timedOut()) {
      appLog(QStringLiteral("[vault-persistent] sidecar publish timed out candidate=%1 ready=%2 "
                            "budget=%3: %4")
                 .arg(candidate, readyPath, formatDuration(budget.total()),
                      QStringLiteral("TimeoutException after ") + formatDuration(budget.total())),
             LogLevel::warning);
      // Deleting now is not enough on its own: the rename can still finish afterwards and create
      // the ready file, which the late handler then removes.
      auto deleting = deleteBoth(candidate, readyPath, QStringLiteral("publish-timeout-immediate"));
      co_await std::move(deleting);
      co_return false;
    }
    // The rename settled in time, so the ticket ends here, before a rethrow could skip it.
    settleJobs->done();
    renamed.rethrowIfFailed();
    // The file is already visible under its ready name at this point, so a lost owner means
    // withdrawing it.
    if (ownerCheck && !ownerCheck()) {
      auto deleting = deleteSidecarFile(readyPath, QStringLiteral("publish-owner-lost"));
      co_await std::move(deleting);
      co_return false;
    }
    co_return true;
  } catch (...) {
    // co_await is not allowed inside a catch block, so only the logging happens here and the
    // deletions follow below.
    const QString error = errorText(std::current_exception());
    appLog(QStringLiteral("[vault-persistent] sidecar write/publish failed path=%1 candidate=%2: "
                          "%3")
               .arg(readyPath, candidate, error),
           LogLevel::warning);
  }
  Q_UNUSED(candidateWritten);
  // The candidate is empty when deriving its path failed, and then nothing was written. Otherwise
  // both names are removed, since the error can come from the write or from the rename.
  if (!candidate.isEmpty()) {
    auto deleting = deleteBoth(candidate, readyPath, QStringLiteral("writer-error"));
    co_await std::move(deleting);
  }
  co_return false;
}

}  // namespace

// Older sidecars are listed before the new one is published, and only those listed are deleted, so
// a file that another commit adds after the listing is left alone.
QCoro::Task<bool> commitSidecar(Budget budget, std::shared_ptr<SecretBytes> sidecarBytes,
                                QString readyPath, qint64 profileId,
                                std::function<bool()> ownerCheck) {
  std::vector<QString> snapshot;
  const QString keep = lastComponent(readyPath);
  if (!budget.expired()) {
    const QString folder = QFileInfo(readyPath).path();
    auto collecting = collectFilesBounded(
        folder,
        [profileId, keep](const QString& path) {
          // Matches pending and ready files of any generation of this profile, except the one
          // about to be published.
          const QString name = lastComponent(path);
          return name != keep && isProfileSidecarName(name, profileId);
        },
        QStringLiteral("generation snapshot profileId=%1").arg(profileId), kVaultPersistentTag,
        budget.remaining());
    CollectionResult found = co_await std::move(collecting);
    // Without a usable listing nothing is pruned, but the new sidecar is still published.
    if (found.stopReason == Stop::timeout || found.stopReason == Stop::error) {
      appLog(QStringLiteral("[vault-persistent] generation snapshot unavailable; skip prune "
                            "profileId=%1 keep=%2 reason=%3")
                 .arg(profileId)
                 .arg(keep, memberName(found.stopReason)),
             LogLevel::warning);
    } else {
      // A listing that was cut short still holds exact matches, so those are pruned and the rest
      // stay for a later commit.
      if (found.stopReason != Stop::completed)
        appLog(QStringLiteral("[vault-persistent] generation snapshot bounded early; prune only "
                              "collected exact paths profileId=%1 keep=%2 scanned=%3 matched=%4")
                   .arg(profileId)
                   .arg(keep)
                   .arg(found.scanned)
                   .arg(found.files.size()),
               LogLevel::warning);
      snapshot = std::move(found.files);
    }
  }
  auto publishing = writeAndPublishSidecar(budget, std::move(sidecarBytes), readyPath, ownerCheck);
  const bool published = co_await std::move(publishing);
  // Pruning waits for success, so a failed commit leaves the older sidecars in place. These
  // deletions use their own waits and can run past the budget.
  if (published) {
    for (const QString& path : snapshot) {
      auto deleting = deleteSidecarFile(path, QStringLiteral("superseded-generation"));
      co_await std::move(deleting);
    }
  }
  co_return published;
}

namespace {

// Errors of skipped files travel back with the result, and the awaiting coroutine logs them.
struct ColdAttempts {
  std::optional<PackMaterial> found;
  std::vector<std::pair<QString, QString>> ignored;  // path, error
};

QByteArray readSidecarSync(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throwErrno(QStringLiteral("open failed"), path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so the size belongs to the file being read. The limit
  // is applied before the buffer is allocated.
  if (::fstat(fd, &st) != 0) throwErrno(QStringLiteral("stat failed"), path, errno);
  const qint64 length = st.st_size;
  if (length < 1 || length > kSidecarMaxLength)
    throw VaultFormatError(QStringLiteral("sidecar size out of range: %1").arg(length));
  QByteArray out(qsizetype(length), '\0');
  qint64 got = 0;
  // read may return fewer bytes than asked or be interrupted, so it repeats until the length is
  // reached. A file that shrank meanwhile ends the loop early and fails the length check after it.
  while (got < length) {
    const ssize_t n = ::read(fd, out.data() + got, size_t(length - got));
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(QStringLiteral("read failed"), path, errno);
    }
    if (n == 0) break;
    got += n;
  }
  if (got != length) throw VaultFormatError(QStringLiteral("short sidecar read"));
  return out;
}

}  // namespace

// Tries the ready sidecars of the main file's generation and returns the first that decodes. A
// nullopt covers the other ends, from no match to a timeout, and leaves the caller to the main
// file.
QCoro::Task<std::optional<PackMaterial>> listColdSidecars(qint64 profileId, QString binPath,
                                                          QByteArray binBytes,
                                                          std::shared_ptr<SecretBytes> dataKey,
                                                          Budget budget) {
  QString generation;
  try {
    generation = sidecarGeneration(binBytes);
  } catch (...) {
    appLog(QStringLiteral("[vault-persistent] sidecar generation unreadable: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
    co_return std::nullopt;
  }
  // Serves the log lines only; the filter below does the matching.
  const QString base = QStringLiteral("%1.vault-%2").arg(profileId).arg(generation);
  if (budget.expired()) co_return std::nullopt;
  const QString folder = QFileInfo(binPath).path();
  auto collecting = collectFilesBounded(
      folder,
      [profileId, generation](const QString& path) {
        return isCurrentReadySidecarName(lastComponent(path), profileId, generation);
      },
      QStringLiteral("cold sidecar listing profileId=%1").arg(profileId), kVaultPersistentTag,
      budget.remaining());
  CollectionResult found = co_await std::move(collecting);
  if (found.stopReason == Stop::timeout || found.stopReason == Stop::error) {
    appLog(QStringLiteral("[vault-persistent] cold sidecar listing unavailable; 立即回现役 .bin 腿 "
                          "profileId=%1 base=%2 reason=%3")
               .arg(profileId)
               .arg(base, memberName(found.stopReason)),
           LogLevel::warning);
    co_return std::nullopt;
  }
  if (found.stopReason != Stop::completed)
    appLog(QStringLiteral("[vault-persistent] cold sidecar listing bounded early profileId=%1 "
                          "base=%2 scanned=%3 matched=%4")
               .arg(profileId)
               .arg(base)
               .arg(found.scanned)
               .arg(found.files.size()),
           LogLevel::warning);
  std::vector<QString> names = std::move(found.files);
  if (names.empty()) co_return std::nullopt;
  // Gives a fixed order whatever the directory returns. The names differ only in their random
  // tail, so the order says nothing about age.
  std::sort(names.begin(), names.end());
  // Bounds the work spent on files that do not decode: with 11 matches and a limit of 8, the last
  // three names are not tried.
  if (names.size() > std::size_t(kColdSidecarAttemptLimit)) {
    appLog(QStringLiteral("[vault-persistent] current-generation sidecar attempt limit reached "
                          "profileId=%1 base=%2 found=%3 limit=8")
               .arg(profileId)
               .arg(base)
               .arg(names.size()),
           LogLevel::warning);
    names.resize(kColdSidecarAttemptLimit);
  }
  // Shared with the worker, which checks it before each file: after a timeout no further file is
  // started, though the one in progress runs to its end.
  auto givenUp = std::make_shared<std::atomic<bool>>(false);
  // Captures by value, because the worker can outlive this coroutine.
  auto attempts = [names, binBytes, dataKey, profileId, givenUp] {
    ColdAttempts out;
    for (const QString& path : names) {
      if (givenUp->load()) break;
      try {
        QByteArray file = readSidecarSync(path);
        out.found = decodeVaultSidecar(binBytes, *dataKey, profileId, file);
        wipeByteArray(file);
        break;
      } catch (...) {
        // One unreadable or mismatched file does not end the search; its error is kept and the
        // next name is tried.
        out.ignored.emplace_back(path, errorText(std::current_exception()));
      }
    }
    return out;
  };
  LateHandler<ColdAttempts> late = [profileId, base](BudgetResult<ColdAttempts> end) {
    // After a timeout nobody is left to take a pack that was found, so it is wiped.
    if (end.ok() && end.value->found) end.value->found->wipe();
    if (end.failed())
      appLog(QStringLiteral("[vault-persistent] late sidecar read failed profileId=%1 base=%2: %3")
                 .arg(profileId)
                 .arg(base, end.errorMessage),
             LogLevel::warning);
  };
  auto raced = onWorkerWithin(budget, std::move(attempts), late);
  BudgetResult<ColdAttempts> r = co_await std::move(raced);
  if (r.timedOut()) {
    givenUp->store(true);
    appLog(QStringLiteral("[vault-persistent] sidecar read timed out，立即回现役 .bin 腿 "
                          "profileId=%1 base=%2 budget=%3: %4")
               .arg(profileId)
               .arg(base, formatDuration(budget.total()),
                    QStringLiteral("TimeoutException after ") + formatDuration(budget.total())),
           LogLevel::warning);
    co_return std::nullopt;
  }
  if (r.failed()) {
    appLog(QStringLiteral("[vault-persistent] sidecar unreadable，回现役 .bin 腿 profileId=%1 "
                          "base=%2: %3")
               .arg(profileId)
               .arg(base, r.errorMessage),
           LogLevel::warning);
    co_return std::nullopt;
  }
  for (const auto& [path, error] : r.value->ignored)
    appLog(QStringLiteral("[vault-persistent] current-generation sidecar attempt ignored "
                          "profileId=%1 path=%2: %3")
               .arg(profileId)
               .arg(path, error),
           LogLevel::warning);
  // Empty when every attempt was ignored, which the caller sees just like having no sidecar.
  co_return std::move(r.value->found);
}

namespace {

// Checks as profile owner that the main file on disk still has the generation of binBytes, and
// only then commits a sidecar for the pack. Errors end in the log, since nobody awaits this job.
QCoro::Task<> runBackfill(QByteArray binBytes, std::shared_ptr<SecretBytes> dataKey,
                          std::function<bool()> ownerCheck, PackMaterial pack, qint64 profileId,
                          ProfileBackgroundJobs::Ticket ticket) {
  // The guard refers to the parameters in the coroutine frame, so pack and key are wiped on early
  // returns as well as at the end.
  struct Wipe {
    PackMaterial& pack;
    std::shared_ptr<SecretBytes>& key;
    ~Wipe() {
      pack.wipe();
      if (key) key->clear();
    }
  } wipe{pack, dataKey};
  if (ownerCheck && !ownerCheck()) co_return;
  try {
    auto& owner = AppContext::current().service<ProfileOwnerLock>();
    // The job captures the pack by reference, which holds because this coroutine awaits it below
    // and keeps its frame until then.
    auto locked = owner.runAsProfileOwner(
        QStringLiteral("vaultReadyBackfill#%1").arg(profileId), nullptr,
        [binBytes, dataKey, ownerCheck, &pack, profileId]() -> QCoro::Task<> {
          // The budget starts inside the job, so time spent waiting for it to run is not charged.
          const Budget budget = Budget::fromNow(kSidecarCommitBudget);
          if (ownerCheck && !ownerCheck()) co_return;
          auto folderTask = profilesFolderPath();
          auto folderRace = withBudget<QString>(std::move(folderTask), budget);
          const BudgetResult<QString> folder = co_await std::move(folderRace);
          if (!folder.ok()) co_return;
          const QString binPath = profileBinPath(*folder.value, profileId);
          auto reader = AppContext::current().service<ProfileFileReader>().function();
          // The main file is read again because it may have been replaced since binBytes was read.
          auto readRace = onWorkerWithin(budget, [reader, binPath] { return reader(binPath); });
          const BudgetResult<std::optional<QByteArray>> current = co_await std::move(readRace);
          if (current.timedOut()) {
            appLog(QStringLiteral("[vault-persistent] upgrade backfill main read timed out "
                                  "profileId=%1 path=%2: TimeoutException after %3")
                       .arg(profileId)
                       .arg(binPath, formatDuration(budget.total())),
                   LogLevel::warning);
            co_return;
          }
          current.rethrowIfFailed();
          if (budget.expired()) co_return;
          const QString wanted = sidecarGeneration(binBytes);
          // Stays empty when the main file is missing or too short, which cannot equal the wanted
          // generation, so those cases are discarded too.
          QString now;
          if (*current.value && (*current.value)->size() >= crypto::kSealOverhead)
            now = sidecarGeneration(**current.value);
          if (now != wanted) {
            appLog(QStringLiteral("[vault-persistent] upgrade backfill discarded after main "
                                  "changed profileId=%1 path=%2")
                       .arg(profileId)
                       .arg(binPath));
            co_return;
          }
          if (ownerCheck && !ownerCheck()) co_return;
          // Built from the bytes just read, so the sidecar is bound to the file now on disk.
          auto sidecar = std::make_shared<SecretBytes>(
              encodeVaultSidecar(**current.value, *dataKey, *pack.cipher, pack.keyText, profileId));
          // The buffer has not been handed to the commit yet, so it has to be cleared by hand
          // here; after the hand-over the commit sees to it.
          if (ownerCheck && !ownerCheck()) {
            sidecar->clear();
            co_return;
          }
          const QString readyPath = newReadySidecarPath(*folder.value, profileId, **current.value);
          auto committing = commitSidecar(budget, sidecar, readyPath, profileId, ownerCheck);
          if (co_await std::move(committing))
            appLog(QStringLiteral("[vault-persistent] upgrade backfill committed profileId=%1 "
                                  "path=%2")
                       .arg(profileId)
                       .arg(readyPath));
        });
    co_await std::move(locked);
  } catch (...) {
    appLog(QStringLiteral("[vault-persistent] upgrade backfill failed，保留现役腿 profileId=%1: %2")
               .arg(profileId)
               .arg(errorText(std::current_exception())),
           LogLevel::warning);
  }
  // Placed after the catch, so a job that failed with an exception ends its ticket too.
  ticket.done();
}

}  // namespace

// Returns without waiting for the write. The job clears the key behind the shared pointer when it
// ends, so pass a key that no other holder still needs.
void scheduleVaultBackfill(QByteArray binBytes, std::shared_ptr<SecretBytes> dataKey,
                           std::function<bool()> ownerCheck, PackMaterial pack, qint64 profileId) {
  auto ticket = AppContext::current().service<ProfileBackgroundJobs>().begin();
  // The returned task is dropped on purpose: it has already started and keeps itself alive until
  // it ends.
  runBackfill(std::move(binBytes), std::move(dataKey), std::move(ownerCheck), std::move(pack),
              profileId, std::move(ticket));
}

}  // namespace quorvex
