/*
 * Writes the key record the core needs to open a sealed pack, and reads the core's answers. An
 * answer starting with the envelope prefix is parsed into a typed failure; validation turns it
 * into a disposition, while a failed fetch throws it.
 */
#include "secure_storage/vault/vault_key_record.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quorvex {

QByteArray encodeVaultKeyRecord(const VaultKeyRecord& record) {
  nlohmann::ordered_json inner;
  inner["v"] = record.v;
  inner["name"] = record.name.toStdString();
  inner["format"] = record.format.toStdString();
  // The key's only copies are this one, held inside the JSON, and the text:
  // both are wiped before their memory is given back.
  inner["key"] = record.key.toStdString();
  nlohmann::ordered_json wire;
  wire["vault"] = std::move(inner);
  std::string text = wire.dump();
  // The returned bytes still contain the key in clear, so the caller has to wipe them after use.
  QByteArray out = QByteArray::fromStdString(text);
  std::string& held = wire["vault"]["key"].get_ref<std::string&>();
  std::fill(held.begin(), held.end(), '\0');
  std::fill(text.begin(), text.end(), '\0');
  return out;
}

QString describe(const VaultKeyRecord& record) {
  return QStringLiteral("vault(v=%1 name=%2 format=%3 keyLen=%4)")
      .arg(record.v)
      .arg(record.name, record.format)
      .arg(record.key.size());
}

// what_ is built by text(), which reads the other two members, so it must stay declared last.
VaultEnvelopeException::VaultEnvelopeException(VaultEnvelopeFailure failure, QString detail)
    : failure_(failure), detail_(std::move(detail)), what_(text().toStdString()) {}

QString VaultEnvelopeException::text() const {
  return QStringLiteral("VaultEnvelopeException(%1): %2").arg(memberName(failure_), detail_);
}

// For "@vault:v1:envelope:abc: x:y" the kind is "abc" and the detail "x:y": only the first colon
// after the kind splits. Without a colon the whole rest is the kind and the detail is empty.
std::optional<VaultEnvelopeException> readVaultEnvelope(const QString& answer) {
  if (!answer.startsWith(kVaultEnvelopePrefix)) return std::nullopt;
  QStringView rest = QStringView(answer).mid(kVaultEnvelopePrefix.size());
  if (rest.startsWith(u':')) rest = rest.mid(1);
  const qsizetype colon = rest.indexOf(u':');
  const QString kind = (colon < 0 ? rest : rest.left(colon)).trimmed().toString();
  const QString detail = colon < 0 ? QString() : rest.mid(colon + 1).trimmed().toString();
  // A kind this build does not know is still an envelope.
  const VaultEnvelopeFailure failure = enumFromStoredTextOr(kind, VaultEnvelopeFailure::unknown);
  return VaultEnvelopeException(failure, detail);
}

// An empty answer means success. An envelope says the vault step failed, so the plaintext path may
// still decide, except for the kind `empty`, which like ordinary error text counts as a verdict on
// the configuration.
VaultValidateDisposition validateDisposition(const QString& answer) {
  if (answer.isEmpty()) return VaultValidateDisposition::passed;
  const auto envelope = readVaultEnvelope(answer);
  if (envelope && envelope->failure() != VaultEnvelopeFailure::empty)
    return VaultValidateDisposition::fallbackToPath;
  return VaultValidateDisposition::rejected;
}

void throwVaultFetchFailure(const QString& message) {
  if (auto envelope = readVaultEnvelope(message)) throw *envelope;
  throw std::runtime_error(message.toStdString());
}

}  // namespace quorvex
