#pragma once
// The sealed file of the active account's exit node: the stored JSON object
// as UTF-8, sealed with the local data key (nonce, ciphertext, tag; no
// header), replaced through ".tmp" with a ".bak" kept until the new file is
// in place. Everything here blocks; the service runs it on its worker.
#include <QString>
#include <optional>

#include "config_build/config_value.h"
#include "foundation/files/file_ops.h"
#include "secure_storage/crypto/secret_bytes.h"

namespace quorvex {

inline const QString kChainExitFileName = QStringLiteral("chain_exit_v1.bin");

struct ChainFileRead {
  enum class Kind {
    found,    // `object` holds the stored JSON object
    none,     // no readable copy: the exit is not configured
    failed,   // a copy could not be read (EIO, EACCES...): nothing was judged
  } kind = Kind::none;
  ConfigValue object;
  QString error;
};

// Reads the file, else its backup (which then takes the main name). A copy
// that is malformed (too short, not UTF-8, not JSON, not an object) is
// deleted; one that fails authentication (another key) is moved aside as
// "<file>.undecryptable-<nowMs>", since a changed key must not destroy it.
// A read error leaves every copy in place.
ChainFileRead readChainExitFileSync(FileOps& ops, const QString& path, const SecretBytes& key,
                                    qint64 nowMs);

// Seals and writes through the one replace-with-backup writer.
void writeChainExitFileSync(FileOps& ops, const QString& path, const ConfigValue& object,
                            const SecretBytes& key);

// The main, ".tmp" and ".bak" names of `path` that still exist afterwards.
QStringList deleteChainExitFilesSync(FileOps& ops, const QString& path);

}  // namespace quorvex
