#pragma once
// The key record that names a sealed pack and carries its key to the core,
// and the envelope answer with which the core reports a failed vault step.
#include <QString>
#include <exception>
#include <optional>
#include <string>

#include "models/enums/secure_storage_enums.h"

namespace quorvex {

inline constexpr const char* kSealedPackFormat = "gzip-aesgcm-v1";

struct VaultKeyRecord {
  int v = 1;
  QString name;    // base name of the pack in the handoff folder
  QString format;  // "gzip-aesgcm-v1"
  QString key;     // the pack key, base64 (44 characters); never logged

  bool operator==(const VaultKeyRecord&) const = default;
};

// {"vault":{"v":..,"name":..,"format":..,"key":..}} as compact UTF-8 JSON.
QByteArray encodeVaultKeyRecord(const VaultKeyRecord& record);
// The only form of a record that may reach a log line or an error text.
QString describe(const VaultKeyRecord& record);

class VaultEnvelopeException : public std::exception {
 public:
  VaultEnvelopeException(VaultEnvelopeFailure failure, QString detail);
  VaultEnvelopeFailure failure() const { return failure_; }
  const QString& detail() const { return detail_; }
  QString text() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  VaultEnvelopeFailure failure_;
  QString detail_;
  std::string what_;
};

inline constexpr QStringView kVaultEnvelopePrefix = u"@vault:v1:envelope";

// The parsed envelope, or nothing when the text is not one.
std::optional<VaultEnvelopeException> readVaultEnvelope(const QString& answer);
VaultValidateDisposition validateDisposition(const QString& answer);
// A failed fetch from the vault: throws the envelope when the message is
// one, otherwise a plain error with the message unchanged.
[[noreturn]] void throwVaultFetchFailure(const QString& message);

}  // namespace quorvex
