#include "secure_storage/auth_blob/secure_blob_store.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStringDecoder>
#include <nlohmann/json.hpp>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/async/worker.h"
#include "foundation/files/atomic_file.h"
#include "foundation/files/file_ops.h"
#include "quorvex/build_secrets.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/key_derivation.h"
#include "secure_storage/crypto/machine_identity.h"
#include "secure_storage/storage_log.h"
#include "secure_storage/storage_paths.h"

namespace quorvex {
namespace {

using Json = nlohmann::ordered_json;

constexpr unsigned char kFormatVersion = 0x01;
constexpr const char* kSite = "quorvex";

void wipeJsonStrings(Json& json) {
  if (json.is_string()) {
    auto& s = json.get_ref<std::string&>();
    OPENSSL_cleanse(s.data(), s.size());
  } else if (json.is_object() || json.is_array()) {
    for (auto& item : json) wipeJsonStrings(item);
  }
}

std::optional<QString> present(std::optional<QString> text) {
  if (text && text->isEmpty()) return std::nullopt;
  return text;
}

std::optional<QString> optionalText(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  return QString::fromStdString(s);
}

struct ReadOutcome {
  bool exists = false;
  bool sizeRejected = false;
  QByteArray bytes;
};

// Reads the file without following a link; an oversized file is refused
// before its bytes are read.
ReadOutcome readBlobFile(const std::shared_ptr<FileOps>& ops, const QString& path) {
  ReadOutcome out;
  if (!ops->status(path)) return out;
  out.exists = true;
  const QByteArray native = QFile::encodeName(path);
  // Without blocking: a FIFO in its place must not hang the worker.
  const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome{};
    throwErrno(QStringLiteral("open failed"), path, errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throwErrno(QStringLiteral("stat failed"), path, err);
  }
  if (!S_ISREG(st.st_mode) || st.st_size < kAuthBlobMinSize || st.st_size > kAuthBlobMaxSize) {
    ::close(fd);
    out.sizeRejected = true;
    return out;
  }
  // One byte more than allowed shows a file that grew meanwhile.
  out.bytes.resize(kAuthBlobMaxSize + 1);
  qsizetype total = 0;
  while (total < out.bytes.size()) {
    const ssize_t n = ::read(fd, out.bytes.data() + total, size_t(out.bytes.size() - total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throwErrno(QStringLiteral("read failed"), path, err);
    }
    if (n == 0) break;
    total += n;
  }
  ::close(fd);
  out.bytes.truncate(total);
  return out;
}

void writeBlobFile(const std::shared_ptr<FileOps>& ops, const QString& dir, const QString& path,
                   const QByteArray& bytes) {
  ops->makeDirs(dir, 0700);
  // Writers are serialised: a temporary file there is nobody's.
  AtomicFileWriter(ops).writeBytesVia(path, path + QStringLiteral(".tmp"), bytes);
}

}  // namespace

AuthBlobRecord::~AuthBlobRecord() {
  for (auto* field : {&accessToken, &refreshToken, &fingerprint, &installEpoch})
    if (*field) wipeString(**field);
}

class SecureBlobStore::Impl : public std::enable_shared_from_this<SecureBlobStore::Impl> {
 public:
  explicit Impl(AppContext& context) : context_(context) {}
  bool alive = true;

  AppContext& context() const {
    if (!alive) throw std::runtime_error("auth blob store closed");
    return context_;
  }

  QCoro::Task<QString> authBlobPath();
  QCoro::Task<SecretBytes> authBlobKey();
  QCoro::Task<bool> usingFallbackMaterial();
  QCoro::Task<std::optional<AuthBlobRecord>> readAuthBlob();
  QCoro::Task<bool> writeAuthBlob(std::optional<QString> fingerprint,
                                  std::optional<QString> installEpoch,
                                  std::optional<QString> accessToken,
                                  std::optional<QString> refreshToken);
  QCoro::Task<bool> deleteAuthBlobChecked(std::optional<QString> installEpoch,
                                          std::optional<QString> fingerprint);

 private:
  AppContext& context_;
};

SecureBlobStore::SecureBlobStore(AppContext& context) : impl_(std::make_shared<Impl>(context)) {}

SecureBlobStore::~SecureBlobStore() {
  impl_->alive = false;
}

QCoro::Task<QString> SecureBlobStore::authBlobPath() {
  return impl_->authBlobPath();
}
QCoro::Task<SecretBytes> SecureBlobStore::authBlobKey() {
  return impl_->authBlobKey();
}
QCoro::Task<std::optional<AuthBlobRecord>> SecureBlobStore::readAuthBlob() {
  return impl_->readAuthBlob();
}
QCoro::Task<bool> SecureBlobStore::writeAuthBlob(std::optional<QString> fingerprint,
                                                 std::optional<QString> installEpoch,
                                                 std::optional<QString> accessToken,
                                                 std::optional<QString> refreshToken) {
  return impl_->writeAuthBlob(std::move(fingerprint), std::move(installEpoch),
                              std::move(accessToken), std::move(refreshToken));
}
QCoro::Task<bool> SecureBlobStore::deleteAuthBlobChecked(std::optional<QString> installEpoch,
                                                         std::optional<QString> fingerprint) {
  return impl_->deleteAuthBlobChecked(std::move(installEpoch), std::move(fingerprint));
}

QCoro::Task<QString> SecureBlobStore::Impl::authBlobPath() {
  auto self = shared_from_this();
  const QString dir = co_await secureStorageSupportDir(context());
  co_return dir + QLatin1Char('/') + QLatin1String(kAuthBlobFileName);
}

QCoro::Task<bool> SecureBlobStore::Impl::usingFallbackMaterial() {
  auto self = shared_from_this();
  const std::optional<QString> id = co_await context().service<MachineIdentity>().machineId();
  co_return !id.has_value();
}

QCoro::Task<SecretBytes> SecureBlobStore::Impl::authBlobKey() {
  auto self = shared_from_this();
  const std::optional<QString> id = co_await context().service<MachineIdentity>().machineId();
  if (id) co_return deriveAuthBlobKey(*id);
  co_return deriveAuthBlobKey(
      QString::fromLatin1(BuildSecrets::authBlobFallbackKeyText.data(),
                          qsizetype(BuildSecrets::authBlobFallbackKeyText.size())));
}

QByteArray SecureBlobStore::buildAuthBlob(const std::optional<QString>& accessToken,
                                          const std::optional<QString>& fingerprint,
                                          const std::optional<QString>& installEpoch,
                                          const SecretBytes& key,
                                          const std::optional<QString>& refreshToken,
                                          qint64 nowMs) {
  Json payload;
  payload["v"] = 1;
  payload["ts"] = nowMs;
  payload["site"] = kSite;
  if (accessToken) payload["access_token"] = accessToken->toStdString();
  if (refreshToken) payload["refresh_token"] = refreshToken->toStdString();
  if (fingerprint) payload["fingerprint"] = fingerprint->toStdString();
  if (installEpoch) payload["install_epoch"] = installEpoch->toStdString();
  std::string text = payload.dump();
  wipeJsonStrings(payload);
  const SecretBytes plain(text.data(), qsizetype(text.size()));
  OPENSSL_cleanse(text.data(), text.size());
  QByteArray file;
  file.append(char(kFormatVersion));
  file.append(char(0x00));
  file.append(crypto::sealAesGcm(plain.view(), key));
  return file;
}

std::optional<AuthBlobRecord> SecureBlobStore::decodeAuthBlob(QByteArrayView file,
                                                              const SecretBytes& key) {
  if (file.size() < kAuthBlobMinSize || file.size() > kAuthBlobMaxSize) return std::nullopt;
  if (static_cast<unsigned char>(file[0]) != kFormatVersion) return std::nullopt;
  try {
    const SecretBytes plain = crypto::openAesGcm(file.sliced(2), key);
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = strict.decode(plain.view());
    const bool malformed = strict.hasError();
    wipeString(text);
    if (malformed) return std::nullopt;
    const auto* begin = reinterpret_cast<const char*>(plain.data());
    Json payload = Json::parse(begin, begin + plain.size(), nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) return std::nullopt;
    AuthBlobRecord record;
    const auto v = payload.find("v");
    const auto site = payload.find("site");
    const bool valid = v != payload.end() && v->is_number_integer() && v->get<qint64>() == 1 &&
                       site != payload.end() && site->is_string() &&
                       site->get_ref<const std::string&>() == kSite;
    if (valid) {
      record.accessToken = optionalText(payload, "access_token");
      record.refreshToken = optionalText(payload, "refresh_token");
      record.fingerprint = optionalText(payload, "fingerprint");
      record.installEpoch = optionalText(payload, "install_epoch");
    }
    wipeJsonStrings(payload);
    if (!valid) return std::nullopt;
    return record;
  } catch (...) {
    // An unreadable record is none, as with a wrong key (the caller tries
    // the other one); the error text could quote decrypted bytes.
    return std::nullopt;
  }
}

QCoro::Task<std::optional<AuthBlobRecord>> SecureBlobStore::Impl::readAuthBlob() {
  auto self = shared_from_this();
  ReadOutcome file;
  try {
    const QString path = co_await authBlobPath();
    auto reading = runOnWorker([ops = currentFileOps(), path] { return readBlobFile(ops, path); });
    file = co_await std::move(reading);
  } catch (...) {
    appLog(QStringLiteral("[SecureBlobStore] read failed: ") + errorText(std::current_exception()),
           LogLevel::warning);
    co_return std::nullopt;
  }
  if (!file.exists || file.sizeRejected) co_return std::nullopt;

  const SecretBytes key = co_await authBlobKey();
  if (auto record = decodeAuthBlob(file.bytes, key)) co_return record;
  if (co_await usingFallbackMaterial()) co_return std::nullopt;

  const SecretBytes fallback = deriveAuthBlobKey(
      QString::fromLatin1(BuildSecrets::authBlobFallbackKeyText.data(),
                          qsizetype(BuildSecrets::authBlobFallbackKeyText.size())));
  std::optional<AuthBlobRecord> legacy = decodeAuthBlob(file.bytes, fallback);
  if (!legacy) co_return std::nullopt;
  appLog(
      QStringLiteral("[SecureBlobStore] decrypted with fallback salt (legacy blob); next "
                     "write will re-encrypt with current salt"));
  // The fallback key is built into every client, so a blob under it is not
  // left on disk: it is rewritten under the machine's key at once.
  if (!co_await writeAuthBlob(legacy->fingerprint, legacy->installEpoch, legacy->accessToken,
                              legacy->refreshToken)) {
    appLog(QStringLiteral("[SecureBlobStore] legacy blob rewrite under the current key did not "
                          "complete; it is rewritten at the next write"),
           LogLevel::warning);
  }
  co_return legacy;
}

QCoro::Task<bool> SecureBlobStore::Impl::writeAuthBlob(std::optional<QString> fingerprint,
                                                       std::optional<QString> installEpoch,
                                                       std::optional<QString> accessToken,
                                                       std::optional<QString> refreshToken) {
  auto self = shared_from_this();
  AuthBlobRecord fields;  // wipes the texts on every way out
  fields.fingerprint = present(std::move(fingerprint));
  fields.installEpoch = present(std::move(installEpoch));
  fields.accessToken = present(std::move(accessToken));
  fields.refreshToken = present(std::move(refreshToken));
  if (fields.isEmpty()) co_return false;
  try {
    const SecretBytes key = co_await authBlobKey();
    const QByteArray bytes =
        buildAuthBlob(fields.accessToken, fields.fingerprint, fields.installEpoch, key,
                      fields.refreshToken, context().service<ClockService>().clock().nowMs());
    const QString dir = co_await secureStorageSupportDir(context());
    const QString path = dir + QLatin1Char('/') + QLatin1String(kAuthBlobFileName);
    auto writing = runOnWorker(
        [ops = currentFileOps(), dir, path, bytes] { writeBlobFile(ops, dir, path, bytes); });
    co_await std::move(writing);
  } catch (...) {
    appLog(QStringLiteral("[SecureBlobStore] write failed: ") + errorText(std::current_exception()),
           LogLevel::warning);
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> SecureBlobStore::Impl::deleteAuthBlobChecked(std::optional<QString> installEpoch,
                                                               std::optional<QString> fingerprint) {
  auto self = shared_from_this();
  const std::shared_ptr<FileOps> ops = currentFileOps();
  QString path;
  bool deleteFailed = false;
  try {
    path = co_await authBlobPath();
    auto removing = runOnWorker([ops, path] {
      if (ops->status(path)) ops->removeFile(path);
    });
    co_await std::move(removing);
  } catch (...) {
    deleteFailed = true;
    appLog(QStringLiteral("[SecureBlobStore] checked credential delete failed: ") +
               errorText(std::current_exception()),
           LogLevel::warning);
  }
  if (deleteFailed) {
    bool resolved = false;
    try {
      path = co_await authBlobPath();
      resolved = true;
    } catch (...) {
      appLog(QStringLiteral("[SecureBlobStore] cannot resolve auth blob path while verifying "
                            "credential deletion: ") +
                 errorText(std::current_exception()),
             LogLevel::error);
    }
    if (!resolved) co_return false;
  }

  bool verified = false;
  try {
    auto checking = runOnWorker([ops, path] { return !ops->status(path).has_value(); });
    verified = co_await std::move(checking);
  } catch (...) {
    appLog(QStringLiteral("[SecureBlobStore] cannot verify auth blob deletion at \"%1\": %2")
               .arg(path, errorText(std::current_exception())),
           LogLevel::warning);
  }

  if (!verified && fingerprint && !fingerprint->isEmpty()) {
    if (co_await writeAuthBlob(fingerprint, installEpoch, std::nullopt, std::nullopt)) {
      const std::optional<AuthBlobRecord> back = co_await readAuthBlob();
      if (back && !back->accessToken && !back->refreshToken) {
        verified = true;
        appLog(QStringLiteral("[SecureBlobStore] auth blob delete was blocked; replaced it with "
                              "a verified tokenless blob"),
               LogLevel::warning);
      }
    }
  }

  const QString tmp = path + QStringLiteral(".tmp");
  try {
    auto cleaning = runOnWorker([ops, tmp] {
      if (ops->status(tmp)) ops->removeFile(tmp);
    });
    co_await std::move(cleaning);
  } catch (...) {
    appLog(
        QStringLiteral("[SecureBlobStore] tmp cleanup after credential delete failed at \"%1\": %2")
            .arg(tmp, errorText(std::current_exception())),
        LogLevel::warning);
  }

  if (!verified) {
    appLog(
        QStringLiteral("[SecureBlobStore] durable credential clear could not be verified at \"%1\"")
            .arg(path),
        LogLevel::error);
  }
  co_return verified;
}

}  // namespace quorvex
