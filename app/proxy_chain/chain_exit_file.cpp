/*
 * Reads, writes and deletes one encrypted JSON object stored as a main file with a ".bak" copy. A
 * read grades a copy by opening, decrypting and parsing it, and the grade decides whether it is
 * returned, deleted, moved aside or left alone. The backup is looked at only when the main file is
 * missing or unusable, and no copy is touched before both have been judged without a read error.
 * Writing and restoring go through the shared backup helpers.
 */
#include "proxy_chain/chain_exit_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "foundation/files/backup_file.h"
#include "foundation/files/file_system_error.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/crypto/crypto.h"

namespace quorvex {

namespace {

void chainLog(const QString& text) {
  appLog(QStringLiteral("[ProxyChainService] ") + text, LogLevel::warning);
}

// The default is failed, the grade on which nothing is deleted or moved. The object is filled only
// by a judge() that ends in good; readBytes() returns good with it empty.
struct CopyRead {
  enum class Kind { good, missing, malformed, foreignKey, failed } kind = Kind::failed;
  ConfigValue object;
  QString error;
};

// Reads without following a link; ENOENT is "missing", any other error is
// a failure that says nothing about the content.
CopyRead readBytes(const QString& path, QByteArray& out) {
  const QByteArray name = QFile::encodeName(path);
  // A link as the last path component makes the open fail with an error other than ENOENT, so it
  // grades as failed and stays in place.
  const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {CopyRead::Kind::missing, {}, {}};
    return {CopyRead::Kind::failed, {}, QStringLiteral("open: ") + QString::fromLocal8Bit(strerror(errno))};
  }
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close() may overwrite errno.
      const int err = errno;
      ::close(fd);
      return {CopyRead::Kind::failed, {}, QStringLiteral("read: ") + QString::fromLocal8Bit(strerror(err))};
    }
    if (n == 0) break;
    // Checking the size after each append keeps memory within one buffer of the limit. Exactly 1
    // MiB still passes; more is malformed, so the file gets deleted.
    out.append(buf, n);
    // An exit node is a few hundred bytes; anything this large is not ours.
    if (out.size() > 1 << 20) {
      ::close(fd);
      return {CopyRead::Kind::malformed, {}, QStringLiteral("file too large")};
    }
  }
  ::close(fd);
  return {CopyRead::Kind::good, {}, {}};
}

CopyRead judge(const QString& path, const SecretBytes& key) {
  QByteArray bytes;
  CopyRead read = readBytes(path, bytes);
  if (read.kind != CopyRead::Kind::good) return read;
  // Catches an empty or cut-off file before decryption, so it is graded malformed rather than as
  // sealed with another key.
  if (bytes.size() < 28) return {CopyRead::Kind::malformed, {}, QStringLiteral("Encrypted data too short")};
  SecretBytes plain;
  try {
    plain = crypto::openAesGcm(bytes, key);
  } catch (const CryptoAuthenticationError&) {
    // A failed tag looks the same for another key and for altered bytes, so both are kept aside
    // instead of deleted.
    return {CopyRead::Kind::foreignKey, {}, QStringLiteral("authentication failed")};
  } catch (const CryptoFormatError& e) {
    return {CopyRead::Kind::malformed, {}, QString::fromUtf8(e.what())};
  }
  // Stateless makes a character cut off at the end count as an error instead of being held for a
  // next call.
  QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = strict.decode(plain.view());
  if (strict.hasError()) return {CopyRead::Kind::malformed, {}, QStringLiteral("not UTF-8")};
  const QByteArray utf8 = text.toUtf8();
  // The last argument turns parse exceptions off; bad text comes back as a discarded value.
  ConfigValue parsed = ConfigValue::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
  if (parsed.is_discarded()) return {CopyRead::Kind::malformed, {}, QStringLiteral("not JSON")};
  if (!parsed.is_object()) return {CopyRead::Kind::malformed, {}, QStringLiteral("not a JSON object")};
  return {CopyRead::Kind::good, std::move(parsed), {}};
}

// Does nothing for good, missing and failed copies. A rename or removal that fails is only logged,
// so the read goes on.
void discard(FileOps& ops, const QString& path, const CopyRead& read, qint64 nowMs) {
  const QString name = QFileInfo(path).fileName();
  try {
    if (read.kind == CopyRead::Kind::foreignKey) {
      // With nowMs 1000 the main file ends in ".undecryptable-1000" and the backup in
      // ".bak.undecryptable-1000", so the two copies of one read do not collide.
      const QString aside = path + QStringLiteral(".undecryptable-") + QString::number(nowMs);
      ops.rename(path, aside);
      chainLog(QStringLiteral("moved undecryptable %1 aside as %2").arg(name, QFileInfo(aside).fileName()));
    } else if (read.kind == CopyRead::Kind::malformed) {
      ops.removeFile(path);
      chainLog(QStringLiteral("deleted malformed %1 (%2)").arg(name, read.error));
    }
  } catch (const std::exception& e) {
    chainLog(QStringLiteral("could not set aside %1: %2").arg(name, QString::fromUtf8(e.what())));
  }
}

}  // namespace

ChainFileRead readChainExitFileSync(FileOps& ops, const QString& path, const SecretBytes& key, qint64 nowMs) {
  const QString backup = path + QStringLiteral(".bak");
  CopyRead main = judge(path, key);
  if (main.kind == CopyRead::Kind::good) return {ChainFileRead::Kind::found, std::move(main.object), {}};
  // An unreadable main file may still hold the newest content, so the older backup is not used in
  // its place.
  if (main.kind == CopyRead::Kind::failed) return {ChainFileRead::Kind::failed, {}, main.error};
  CopyRead spare = judge(backup, key);
  if (spare.kind == CopyRead::Kind::failed) return {ChainFileRead::Kind::failed, {}, spare.error};
  // Has to come after the backup's read error check, which must leave both copies alone, and
  // before the restore, which would otherwise have its new main file discarded.
  discard(ops, path, main, nowMs);
  if (spare.kind == CopyRead::Kind::good) {
    try {
      restoreFromBackupSync(ops, path);
    } catch (const std::exception& e) {
      // The object is already decrypted in memory, so a failed restore does not stop it from being
      // returned.
      chainLog(QStringLiteral("restore from .bak failed: ") + QString::fromUtf8(e.what()));
    }
    return {ChainFileRead::Kind::found, std::move(spare.object), {}};
  }
  discard(ops, backup, spare, nowMs);
  return {ChainFileRead::Kind::none, {}, {}};
}

// Errors from sealing or writing are not caught here and reach the caller.
void writeChainExitFileSync(FileOps& ops, const QString& path, const ConfigValue& object, const SecretBytes& key) {
  const std::string text = object.dump();
  const QByteArray sealed = crypto::sealAesGcm(QByteArrayView(text.data(), qsizetype(text.size())), key);
  writeFileWithBackupSync(ops, path, sealed);
}

QStringList deleteChainExitFilesSync(FileOps& ops, const QString& path) {
  QStringList left;
  QStringList paths;
  for (const QString& suffix : {QString(), QStringLiteral(".tmp"), QStringLiteral(".bak")}) paths << path + suffix;
  // The sealed copies a read set aside hold the exit's credentials too.
  const QFileInfo file(path);
  const QString name = file.fileName();
  // These match the names discard() gives to the main file and to the backup.
  const QStringList patterns = {name + QStringLiteral(".undecryptable-*"),
                                name + QStringLiteral(".bak.undecryptable-*")};
  for (const QString& aside : QDir(file.absolutePath()).entryList(patterns, QDir::Files | QDir::Hidden | QDir::System))
    paths << file.absoluteDir().filePath(aside);
  // A failure on one path does not stop the rest. Each path is looked up again afterwards, and the
  // result can name set-aside copies too.
  for (const QString& p : paths) {
    try {
      if (ops.status(p)) ops.removeFile(p);
    } catch (const std::exception& e) {
      chainLog(QStringLiteral("删除加密配置失败 path=%1: %2").arg(p, QString::fromUtf8(e.what())));
    }
    if (ops.status(p)) left << p;
  }
  return left;
}

}  // namespace quorvex
