/*
 * Gives the store's legs two awaitable reads: a whole file read on a worker thread, and the data
 * key moved into a shared buffer that a leg can pass to its own jobs.
 */
#include "secure_storage/vault/store_io.h"

#include "foundation/async/worker.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/vault/profile_files.h"

namespace quorvex {

// The worker's closure holds its own copies of the read function and path, not the reader pointer.
QCoro::Task<std::optional<QByteArray>> readStoreFile(ProfileFileReader* reader, QString path) {
  auto read = reader->function();
  auto work = runOnWorker([read, path] { return read(path); });
  co_return co_await std::move(work);
}

QCoro::Task<std::shared_ptr<SecretBytes>> loadDataKey(InstallationIdentity* identity) {
  auto loading = identity->loadConfigEncryptionKey();
  SecretBytes key = co_await std::move(loading);
  co_return std::make_shared<SecretBytes>(std::move(key));
}

}  // namespace quorvex
