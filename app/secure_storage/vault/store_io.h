#pragma once
// The two reads every leg of the profile store starts from: a whole store
// file, read on a worker, and the local data key in a buffer of its own.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

#include "secure_storage/crypto/secret_bytes.h"

namespace quorvex {

class InstallationIdentity;
class ProfileFileReader;

// Both services are process-wide and outlive every read.
QCoro::Task<std::optional<QByteArray>> readStoreFile(ProfileFileReader* reader, QString path);
QCoro::Task<std::shared_ptr<SecretBytes>> loadDataKey(InstallationIdentity* identity);

}  // namespace quorvex
