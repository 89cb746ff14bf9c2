#include "traffic/traffic_store_file.h"

#include <cxxabi.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <QFileInfo>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "foundation/files/backup_file.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/sealed_pack.h"

namespace quorvex {

namespace {

QString typeNameOf(const std::exception& e) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
  return QString::fromLatin1(status == 0 && name ? name.get() : typeid(e).name());
}

void setAside(FileOps& ops, const QString& path, qint64 nowMs) {
  try {
    if (!ops.status(path)) return;
    const QString aside = path + QStringLiteral(".undecryptable-") + QString::number(nowMs);
    ops.rename(path, aside);
    logTrafficSample(QStringLiteral("moved unreadable %1 aside as %2")
                         .arg(QFileInfo(path).fileName(), QFileInfo(aside).fileName()),
                     LogLevel::warning);
  } catch (const std::exception& e) {
    logTrafficSample(QStringLiteral("could not move unreadable %1 aside: %2")
                         .arg(QFileInfo(path).fileName(), QString::fromUtf8(e.what())),
                     LogLevel::warning);
  }
}

struct CopyVerdict {
  enum Kind { good, missing, bad, transient } kind = transient;
  std::optional<TrafficHistory> history;
  QString reason;
};

CopyVerdict judgeCopy(FileOps& ops, const QString& path, qint64 accountId, const SecretBytes& key) {
  StoreFileRead read = readStoreFileBounded(ops, path, kTrafficReadLimit);
  switch (read.status) {
    case RawFileReadStatus::notFound: return {CopyVerdict::missing, {}, {}};
    case RawFileReadStatus::transient: return {CopyVerdict::transient, {}, read.error};
    case RawFileReadStatus::corrupt:
      return {CopyVerdict::bad, {}, QStringLiteral("file over read limit")};
    case RawFileReadStatus::ok: break;
  }
  TrafficStoreOpen opened = openTrafficStore(read.bytes, key);
  if (opened.status == TrafficDecodeStatus::error)
    return {CopyVerdict::transient, {}, opened.reason};
  if (opened.status == TrafficDecodeStatus::corrupt) return {CopyVerdict::bad, {}, opened.reason};
  auto history = TrafficHistory::fromJson(opened.object, accountId);
  if (!history) return {CopyVerdict::bad, {}, QStringLiteral("shape invalid")};
  return {CopyVerdict::good, std::move(history), {}};
}

}  // namespace

void logTrafficSample(const QString& text, LogLevel level) noexcept {
  try {
    appLog(QStringLiteral("[traffic-sample] ") + text, level);
  } catch (...) {
    // The log line itself failed: there is nowhere to tell.
  }
}

QString trafficSampleFilePath(const QString& folder, qint64 accountId) {
  return folder + QStringLiteral("/u") + QString::number(accountId) + QStringLiteral(".bin");
}

HistoryEncodeResult encodeHistoryForStore(const Json& document, const SecretBytes& key,
                                          int startLevel) {
  HistoryEncodeResult out;
  try {
    auto acct = document.find("acct");
    if (!document.is_object() || acct == document.end() || !acct->is_number_integer()) {
      out.error = QStringLiteral("storeJson missing acct");
      return out;
    }
    auto history = TrafficHistory::fromJson(document, acct->get<qint64>());
    if (!history) {
      out.error = QStringLiteral("storeJson shape invalid");
      return out;
    }
    int level = std::clamp(startLevel, 0, kMaxDegradeLevel);
    for (int l = 1; l <= level; ++l) history->degrade(l);
    for (;;) {
      const std::string raw = history->toJson().dump();
      out.rawLength = qsizetype(raw.size());
      if (out.rawLength > kTrafficRawCap) {
        if (level >= kMaxDegradeLevel) {
          out.error = QStringLiteral("raw %1B over cap after full degrade").arg(out.rawLength);
          out.level = level;
          return out;
        }
        history->degrade(++level);
        continue;
      }
      qsizetype zipped = 0;
      SecretBytes gz = gzipCompress(QByteArrayView(raw.data(), qsizetype(raw.size())), &zipped);
      QByteArray sealed = crypto::sealAesGcm(gz.view().first(zipped), key);
      if (sealed.size() > kTrafficCipherCap) {
        if (level >= kMaxDegradeLevel) {
          out.error = QStringLiteral("cipher %1B over cap after full degrade").arg(sealed.size());
          out.level = level;
          return out;
        }
        history->degrade(++level);
        continue;
      }
      out.bytes = std::move(sealed);
      out.level = level;
      return out;
    }
  } catch (const std::exception& e) {
    out.bytes.reset();
    out.error = QStringLiteral("encode threw: ") + typeNameOf(e);
  }
  return out;
}

std::optional<QByteArray> gunzipCapped(QByteArrayView input) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) throw std::runtime_error("inflate set-up failed");
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = uInt(input.size());
  QByteArray out;
  char chunk[65536];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) return std::nullopt;
    const qsizetype produced = qsizetype(sizeof chunk - zs.avail_out);
    if (out.size() + produced > kTrafficInflateCap) return std::nullopt;
    out.append(chunk, produced);
    if (rc == Z_STREAM_END) return out;
    if (zs.avail_in == 0 && produced == 0) return std::nullopt;  // truncated stream
  }
}

TrafficStoreOpen openTrafficStore(QByteArrayView sealed, const SecretBytes& key) {
  TrafficStoreOpen out;
  try {
    SecretBytes plain;
    try {
      plain = crypto::openAesGcm(sealed, key);
    } catch (const CryptoAuthenticationError&) {
      return {TrafficDecodeStatus::corrupt, {}, QStringLiteral("cipher tag invalid")};
    } catch (const CryptoFormatError&) {
      return {TrafficDecodeStatus::corrupt, {}, QStringLiteral("cipher shape invalid")};
    }
    auto inflated = gunzipCapped(plain.view());
    if (!inflated)
      return {TrafficDecodeStatus::corrupt, {},
              QStringLiteral("gzip container invalid or over decompress cap")};
    Json parsed = Json::parse(inflated->constBegin(), inflated->constEnd(), nullptr, false);
    if (!parsed.is_object())
      return {TrafficDecodeStatus::corrupt, {}, QStringLiteral("top-level not an object")};
    return {TrafficDecodeStatus::ok, std::move(parsed), {}};
  } catch (const std::exception& e) {
    out.status = TrafficDecodeStatus::error;
    out.reason = QStringLiteral("decode threw: ") + typeNameOf(e);
  }
  return out;
}

StoreFileRead readStoreFileBounded(FileOps& ops, const QString& path, qsizetype limit) {
  StoreFileRead out;
  try {
    auto st = ops.status(path);
    if (!st) {
      out.status = RawFileReadStatus::notFound;
      return out;
    }
    if (st->size > limit) {
      out.status = RawFileReadStatus::corrupt;
      return out;
    }
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) {
        out.status = RawFileReadStatus::notFound;
        return out;
      }
      throwErrno(QStringLiteral("open"), path, errno);
    }
    QByteArray bytes;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        throwErrno(QStringLiteral("read"), path, err);
      }
      if (n == 0) break;
      bytes.append(buf, n);
      if (bytes.size() > limit) {
        ::close(fd);
        out.status = RawFileReadStatus::corrupt;
        return out;
      }
    }
    ::close(fd);
    out.status = RawFileReadStatus::ok;
    out.bytes = std::move(bytes);
  } catch (const std::exception& e) {
    out.status = RawFileReadStatus::transient;
    out.error = QString::fromUtf8(e.what());
  }
  return out;
}

void writeTrafficStoreFile(FileOps& ops, const QString& path, QByteArrayView bytes) {
  writeFileWithBackupSync(ops, path, bytes);
}

TrafficStoreLoad loadTrafficStore(FileOps& ops, const QString& path, qint64 accountId,
                                  const SecretBytes& key, qint64 nowMs) {
  TrafficStoreLoad out;
  const QString backup = path + QStringLiteral(".bak");
  CopyVerdict primary = judgeCopy(ops, path, accountId, key);
  if (primary.kind == CopyVerdict::transient) {
    logTrafficSample(QStringLiteral("primary store read failed (transient): ") + primary.reason);
    return out;
  }
  if (primary.kind == CopyVerdict::good) {
    out.result = HydrateResult::ok;
    out.history = std::move(primary.history);
    if (out.history->collectionStartMs == 0) out.history->collectionStartMs = nowMs;
    return out;
  }
  if (primary.kind == CopyVerdict::bad)
    logTrafficSample(QStringLiteral("primary store corrupt (%1); trying .bak").arg(primary.reason));
  CopyVerdict spare = judgeCopy(ops, backup, accountId, key);
  if (spare.kind == CopyVerdict::transient) {
    logTrafficSample(QStringLiteral("backup store read failed (transient): ") + spare.reason);
    return out;
  }
  if (spare.kind == CopyVerdict::good) {
    if (primary.kind == CopyVerdict::bad) setAside(ops, path, nowMs);
    // A missing primary beside a good backup is a replace that died between
    // its renames: the backup becomes the file again, never over a save
    // that landed meanwhile.
    try {
      restoreFromBackupSync(ops, path);
    } catch (const std::exception& e) {
      logTrafficSample(QStringLiteral("restore from .bak failed: ") + QString::fromUtf8(e.what()),
                       LogLevel::warning);
    }
    out.result = HydrateResult::ok;
    out.history = std::move(spare.history);
    if (out.history->collectionStartMs == 0) out.history->collectionStartMs = nowMs;
    out.needsRewrite = true;
    logTrafficSample(QStringLiteral("recovered traffic store from .bak"));
    return out;
  }
  if (primary.kind == CopyVerdict::bad || spare.kind == CopyVerdict::bad) {
    logTrafficSample(QStringLiteral("traffic store unreadable (primary+bak); starting fresh"));
    setAside(ops, path, nowMs);
    setAside(ops, backup, nowMs);
    out.needsRewrite = true;
  }
  out.result = HydrateResult::ok;
  out.history = TrafficHistory::init(accountId, nowMs);
  return out;
}

void deleteTrafficStoreFiles(FileOps& ops, const QString& path) {
  for (const QString& p : {path, path + QStringLiteral(".tmp"), path + QStringLiteral(".bak")}) {
    try {
      deleteIfExistsSync(ops, p);
    } catch (const std::exception& e) {
      logTrafficSample(QStringLiteral("delete %1 failed: %2")
                           .arg(QFileInfo(p).fileName(), QString::fromUtf8(e.what())),
                       LogLevel::warning);
    }
  }
}

bool anyTrafficStoreFileExists(FileOps& ops, const QString& path) {
  for (const QString& p : {path, path + QStringLiteral(".tmp"), path + QStringLiteral(".bak")})
    if (ops.status(p)) return true;
  return false;
}

bool deleteDirectoryAndConfirm(FileOps& ops, const QString& folder) {
  if (ops.status(folder)) deleteIfExistsSync(ops, folder, true);
  return !ops.status(folder);
}

}  // namespace quorvex
